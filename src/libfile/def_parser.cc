// The module-definition parser: one line at a time, statements at the top
// level, one export entry per line inside EXPORTS.
//
// Statement keywords are upper case, as in the platform's own .def files, so
// an export called `Version` or `library` stays a name. Inside EXPORTS an
// indented line is always an entry (vortane writes its entries indented);
// a line at the margin that starts with a statement keyword ends the section.
#include "module_definition.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "name_sort.h"
#include "text.h"

namespace librarian {

namespace {

// Tokens are views into the file's text, which outlives the parse.
struct Token {
  std::string_view text;
  bool quoted = false;
  bool control = false;  // holds a control character (which no name may)
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// What each byte is to the tokenizer, looked up once per byte: most bytes
// of a line are the middle of a name.
enum CharClass : uint8_t {
  kNameByte = 0,
  kBlank = 1,    // ' ', '\t', '\f', '\v'
  kSpecial = 2,  // '=', ';', '"': a token of their own, a comment, a quoted string
  kControl = 3,  // any other byte below 0x20, and 0x7f: part of a token, and a fault in a name
};

struct CharClasses {
  constexpr CharClasses() : of() {
    for (int c = 0; c < 0x20; ++c) of[c] = kControl;
    of[0x7f] = kControl;
    for (char c : {' ', '\t', '\f', '\v'}) of[static_cast<unsigned char>(c)] = kBlank;
    for (char c : {'=', ';', '"'}) of[static_cast<unsigned char>(c)] = kSpecial;
  }
  uint8_t of[256];
};

constexpr CharClasses kClasses;

CharClass class_of(char c) { return static_cast<CharClass>(kClasses.of[static_cast<unsigned char>(c)]); }

// Whether all eight bytes of `v` are name bytes: none below 0x21 (blanks
// and control characters), none 0x7f, '=', ';' or '"'; bytes of 0x80 and
// more are name bytes. Each test is the usual one for a zero byte, or for
// a byte below a bound, anywhere in a word.
bool all_name_bytes(uint64_t v) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto has_zero = [&](uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const uint64_t below_0x21 = (v - kOnes * 0x21) & ~v & kHighs;
  return (below_0x21 | has_zero(v ^ (kOnes * 0x7f)) | has_zero(v ^ (kOnes * '=')) |
          has_zero(v ^ (kOnes * ';')) | has_zero(v ^ (kOnes * '"'))) == 0;
}

// Whether a quoted name holds a control character; blanks count, as they
// do not end a quoted name.
bool has_control(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Splits one line into tokens: double-quoted strings, '==' and '=' on their
// own, and runs of other non-blank characters. Stops at ';' outside quotes.
bool tokenize(std::string_view line, std::vector<Token>* tokens, std::string* error) {
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (is_space(c)) {
      ++i;
    } else if (c == ';') {
      break;
    } else if (c == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string_view::npos) {
        *error = "unterminated quoted name";
        return false;
      }
      const std::string_view text = line.substr(i + 1, end - i - 1);
      tokens->push_back({text, true, has_control(text)});
      i = end + 1;
    } else if (c == '=') {
      bool twice = i + 1 < line.size() && line[i + 1] == '=';
      tokens->push_back({twice ? "==" : "=", false, false});
      i += twice ? 2 : 1;
    } else {
      const size_t start = i;
      bool control = false;
      // Names are mostly runs of name bytes: eight at a time while they last
      // (fewer branches than a byte at a time), then byte by byte.
      for (uint64_t v; i + 8 <= line.size(); i += 8) {
        std::memcpy(&v, line.data() + i, 8);
        if (!all_name_bytes(v)) break;
      }
      for (; i < line.size(); ++i) {
        const CharClass k = class_of(line[i]);
        if (k == kNameByte) continue;
        if (k != kControl) break;
        control = true;
      }
      tokens->push_back({line.substr(start, i - start), false, control});
    }
  }
  return true;
}

// Whether `s` is `keyword` (lower case) in any case.
bool is_keyword(std::string_view s, std::string_view keyword) {
  if (s.size() != keyword.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != keyword[i]) return false;
  }
  return true;
}

bool bad_character(std::string_view s, std::string* what) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      char buf[64];
      snprintf(buf, sizeof buf, "a control character (0x%02x)", c);
      *what = buf;
      return true;
    }
  }
  return false;
}

enum class Section { kTop, kExports, kSkip };

const char* const kStatements[] = {"LIBRARY", "NAME",     "EXPORTS",  "DESCRIPTION", "VERSION",
                                   "HEAPSIZE", "STACKSIZE", "SECTIONS", "STUB",        "IMPORTS"};

bool is_statement(const Token& t) {
  if (t.quoted) return false;
  for (const char* k : kStatements) {
    if (t.text == k) return true;
  }
  return false;
}

class Parser {
 public:
  Parser(ModuleDefinition* def, DefError* error) : def_(def), error_(error) {}

  // Room for as many exports as the file has lines.
  void expect(size_t lines) { def_->exports.reserve(lines); }

  bool line(int number, std::string_view text) {
    line_ = number;
    std::vector<Token>& tokens = tokens_;
    tokens.clear();
    std::string why;
    if (!tokenize(text, &tokens, &why)) return fail(why);
    if (tokens.empty()) return true;
    bool indented = is_space(text[0]);
    if (section_ == Section::kExports && (indented || !is_statement(tokens[0]))) {
      return entry(tokens);
    }
    if (section_ == Section::kSkip && !is_statement(tokens[0])) return true;
    return statement(tokens);
  }

  bool finish(int last_line) {
    line_ = last_line;
    if (!saw_exports_) return fail("no EXPORTS statement: the file names nothing to export");
    return !repeated_name();
  }

  bool fail_at(int line, const std::string& message) {
    line_ = line;
    return fail(message);
  }

  // The fault on the current line, unless an earlier line repeats a name:
  // that one is the first fault of the file. False.
  bool fail(const std::string& message) {
    if (repeated_name()) return false;
    error_->line = line_;
    error_->message = message;
    return false;
  }

 private:
  // Names are checked for repeats once, in name order, which the export
  // table then has at hand. True, with the error set for the first line
  // that repeats an earlier line's name, if there is one.
  bool repeated_name() {
    const std::vector<Export>& exports = def_->exports;
    std::vector<std::string_view> names;
    names.reserve(exports.size());
    for (const Export& e : exports) names.push_back(e.name);
    def_->by_name = sorted_order(names);
    const std::vector<uint32_t>& order = def_->by_name;
    // Equal names stand together, in line order: the first of each group
    // is the original, the second its first repeat.
    size_t repeat = exports.size(), first = 0;
    for (size_t k = 0; k < order.size();) {
      size_t end = k + 1;
      while (end < order.size() && names[order[end]] == names[order[k]]) ++end;
      if (end - k > 1 && order[k + 1] < repeat) {
        repeat = order[k + 1];
        first = order[k];
      }
      k = end;
    }
    if (repeat == exports.size()) return false;
    error_->line = exports[repeat].line;
    error_->message = "'" + std::string(exports[repeat].name) + "' is exported twice (first on line " +
                      std::to_string(exports[first].line) + ")";
    return true;
  }

  bool statement(const std::vector<Token>& t) {
    const std::string k(t[0].text);
    if (!is_statement(t[0])) {
      std::string m = "unknown keyword '" + k + "'";
      if (!saw_exports_) m += " (export entries belong after an EXPORTS line)";
      return fail(m);
    }
    if (k == "EXPORTS") {
      section_ = Section::kExports;
      saw_exports_ = true;
      if (t.size() > 1) {
        std::vector<Token> rest(t.begin() + 1, t.end());
        return entry(rest);
      }
      return true;
    }
    section_ = Section::kTop;
    if (k == "LIBRARY" || k == "NAME") return library(t);
    if (k == "SECTIONS") {
      section_ = Section::kSkip;
      return true;
    }
    if (k == "IMPORTS") return fail("IMPORTS is not supported in a .def file for a library");
    // DESCRIPTION, VERSION, HEAPSIZE, STACKSIZE and STUB concern the image the
    // platform linker would make; a library has no use for them.
    if (t.size() < 2) return fail(k + " needs a value");
    return true;
  }

  bool library(const std::vector<Token>& t) {
    if (saw_library_) return fail("a second " + std::string(t[0].text) + " statement (the first is on line " +
                                  std::to_string(library_line_) + ")");
    saw_library_ = true;
    library_line_ = line_;
    size_t i = 1;
    if (i < t.size() && !(t[i].text == "BASE" && !t[i].quoted)) {
      const std::string_view name = t[i].text;
      std::string what;
      if (name.empty()) return fail("the DLL name is empty");
      if (bad_character(name, &what)) return fail("the DLL name holds " + what);
      if (name.size() > kMaxDllName) {
        return fail("the DLL name is " + std::to_string(name.size()) +
                    " characters long and does not fit a file name (at most " +
                    std::to_string(kMaxDllName) + ")");
      }
      def_->dll_name = std::string(name);
      ++i;
    }
    if (i < t.size() && t[i].text == "BASE" && !t[i].quoted) {
      if (i + 2 >= t.size() || t[i + 1].text != "=") return fail("BASE needs '=address'");
      unsigned long long v;
      if (!parse_number(std::string(t[i + 2].text), ~0ull, &v)) {
        return fail("bad BASE address '" + std::string(t[i + 2].text) + "'");
      }
      def_->has_base = true;
      def_->base = v;
      i += 3;
    }
    if (i < t.size()) return fail("unexpected '" + std::string(t[i].text) + "' after the DLL name");
    return true;
  }

  bool entry(const std::vector<Token>& t) {
    Export e;
    e.line = line_;
    size_t i = 0;
    const std::string_view name = t[i++].text;
    e.name = name;
    if (e.name.empty()) return fail("an empty export name");
    if (e.name == "=" || e.name == "==") return fail("an export entry must begin with a name");
    std::string what;
    if (t[0].control && bad_character(e.name, &what)) return fail("the export name holds " + what);
    if (i < t.size() && t[i].text == "=" && !t[i].quoted) {
      if (i + 1 >= t.size() || t[i + 1].text.empty()) {
        return fail("'" + std::string(e.name) + "=' needs an internal name or a forwarding target");
      }
      e.internal = t[i + 1].text;
      if (t[i + 1].control && bad_character(e.internal, &what)) return fail("the internal name holds " + what);
      e.forward = e.internal.find('.') != std::string::npos;
      i += 2;
    }
    bool have_ordinal = false;
    for (; i < t.size(); ++i) {
      const Token& a = t[i];
      if (!a.quoted && a.text == "==") {
        if (!e.import_name.empty()) return fail("a second '==' for '" + std::string(e.name) + "'");
        if (i + 1 >= t.size() || t[i + 1].text.empty() || (!t[i + 1].quoted && t[i + 1].text == "=")) {
          return fail("'" + std::string(e.name) + " ==' needs the name the DLL exports");
        }
        e.import_name = t[++i].text;
        if (t[i].control && bad_character(e.import_name, &what)) return fail("the import name holds " + what);
      } else if (!a.quoted && !a.text.empty() && a.text[0] == '@') {
        if (have_ordinal) return fail("a second ordinal for '" + std::string(e.name) + "'");
        std::string digits(a.text.substr(1));
        if (digits.empty() && i + 1 < t.size()) digits = std::string(t[++i].text);
        unsigned long long v = 0;
        if (!parse_number(digits, 65535, &v) || v == 0 || digits.find_first_of("xX") != std::string::npos) {
          return fail("bad ordinal '@" + digits + "' for '" + std::string(e.name) +
                      "': an ordinal is a decimal number from 1 to 65535");
        }
        e.ordinal = static_cast<uint16_t>(v);
        have_ordinal = true;
      } else if (!a.quoted && is_keyword(a.text, "noname")) {
        if (!have_ordinal) return fail("NONAME needs an ordinal before it ('" + std::string(e.name) + " @n NONAME')");
        e.noname = true;
      } else if (!a.quoted && is_keyword(a.text, "data")) {
        e.data = true;
      } else if (!a.quoted && is_keyword(a.text, "private")) {
        e.is_private = true;
      } else if (!a.quoted && is_keyword(a.text, "constant")) {
        return fail("CONSTANT is not supported; use DATA for '" + std::string(e.name) + "'");
      } else {
        return fail("unknown keyword '" + std::string(a.text) + "' in the entry for '" + std::string(e.name) + "'");
      }
    }
    if (e.ordinal) {
      if (ordinals_.empty()) ordinals_.assign(65536, 0);
      uint32_t& holder = ordinals_[e.ordinal];
      if (holder) {
        // Its name may repeat an earlier one, which is the fault told first.
        const std::string message = "bad ordinal '@" + std::to_string(e.ordinal) + "' for '" + std::string(e.name) +
                                    "': it is already given to '" + std::string(def_->exports[holder - 1].name) + "'";
        def_->exports.push_back(e);
        return fail(message);
      }
      holder = static_cast<uint32_t>(def_->exports.size() + 1);
    }
    def_->exports.push_back(std::move(e));
    return true;
  }

  ModuleDefinition* def_;
  DefError* error_;
  int line_ = 0;
  Section section_ = Section::kTop;
  bool saw_exports_ = false;
  bool saw_library_ = false;
  int library_line_ = 0;
  std::vector<Token> tokens_;                      // reused from line to line
  std::vector<uint32_t> ordinals_;                 // ordinal -> 1 + index of its export
};

// The number of lines of `text`, for sizing the lists before they are filled.
size_t count_lines(std::string_view text) {
  size_t lines = 1;
  for (const char* p = text.data(), *end = p + text.size();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr; ++p) {
    ++lines;
  }
  return lines;
}

}  // namespace

bool parse_module_definition(std::string text_in, ModuleDefinition* def, DefError* error) {
  *def = ModuleDefinition();
  def->text = std::make_shared<const std::string>(std::move(text_in));
  const std::string& text = *def->text;
  if (text.empty()) {
    error->line = 1;
    error->message = "the file is empty";
    return false;
  }
  Parser parser(def, error);
  parser.expect(count_lines(text));
  size_t pos = 0;
  int number = 0;
  const std::string_view all(text);
  // Lines are looked at for NUL bytes only where the text holds one.
  const bool nul_somewhere = std::memchr(all.data(), '\0', all.size()) != nullptr;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string_view::npos) end = all.size();
    std::string_view line = all.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    if (nul_somewhere && line.find('\0') != std::string_view::npos) {
      return parser.fail_at(number, "a NUL byte: this is not a text file");
    }
    if (!parser.line(number, line)) return false;
    pos = end + 1;
  }
  return parser.finish(number);
}

}  // namespace librarian
