// The module-definition parser: what it takes from the forms vortane and
// people write, and where it stops with a line number.
#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include "module_definition.h"

namespace librarian {
namespace {

// Parses the text and fails the current test, naming the error's line and message, when parsing
// does not succeed. The def is returned either way.
ModuleDefinition parse_ok(const std::string& text) {
  ModuleDefinition def;
  DefError error;
  EXPECT_TRUE(parse_module_definition(text, &def, &error))
      << "line " << error.line << ": " << error.message;
  return def;
}

TEST(DefParser, ReadsTheFormVortaneWrites) {
  // This is vortane's layout: CRLF line ends, a blank first line, a quoted DLL name and four-space
  // indents. Decorated names keep their '@', '?' and digits whole.
  ModuleDefinition def = parse_ok(
      "\r\nLIBRARY \"SAMPLE.dll\"\r\n\r\nEXPORTS\r\n    Close\r\n    _PfAddFiltersToInterface@24\r\n"
      "    @x@8\r\n    ?mul@@YAHHH@Z\r\n\r\n");
  EXPECT_EQ(def.dll_name, "SAMPLE.dll");
  ASSERT_EQ(def.exports.size(), 4u);
  EXPECT_EQ(def.exports[0].name, "Close");
  EXPECT_EQ(def.exports[1].name, "_PfAddFiltersToInterface@24");
  EXPECT_EQ(def.exports[2].name, "@x@8");
  EXPECT_EQ(def.exports[3].name, "?mul@@YAHHH@Z");
  // Lines count from 1, including the blank first line, so ?mul@@YAHHH@Z on the eighth line
  // reports 8.
  EXPECT_EQ(def.exports[3].line, 8);
  for (const Export& e : def.exports) {
    EXPECT_EQ(e.ordinal, 0);
    EXPECT_FALSE(e.noname || e.data || e.is_private || e.forward);
    EXPECT_TRUE(e.internal.empty());
  }
}

TEST(DefParser, ReadsEveryPartOfAnEntry) {
  // Statements and entries are mixed. NAME sets dll_name and BASE, DESCRIPTION and VERSION are
  // accepted, and ';' starts a comment. Blanks around '=' and '@' are allowed, and attributes come
  // in any order and any case.
  ModuleDefinition def = parse_ok(
      "; a hand-written file\n"
      "NAME plain BASE=0x10000000 ; comment\n"
      "DESCRIPTION \"whatever\"\n"
      "EXPORTS\n"
      "f=impl_f @3\n"
      "g = impl_g\n"
      "h @ 4 NONAME\n"
      "v DATA\n"
      "p PRIVATE @9 data\n"
      "fw=KERNEL32.HeapAlloc\n"
      "\"EXPORTS\" ; a name that is a keyword, quoted\n"
      "Library\n"  // not a keyword: statement keywords are upper case
      "  LIBRARY\n"  // indented inside EXPORTS: an entry
      "VERSION 1.0\n");
  EXPECT_EQ(def.dll_name, "plain");
  EXPECT_TRUE(def.has_base);
  EXPECT_EQ(def.base, 0x10000000u);
  ASSERT_EQ(def.exports.size(), 9u);
  const Export& f = def.exports[0];
  EXPECT_EQ(f.name, "f");
  EXPECT_EQ(f.internal, "impl_f");
  EXPECT_FALSE(f.forward);
  EXPECT_EQ(f.ordinal, 3);
  EXPECT_EQ(def.exports[1].internal, "impl_g");
  EXPECT_EQ(def.exports[2].ordinal, 4);
  EXPECT_TRUE(def.exports[2].noname);
  EXPECT_TRUE(def.exports[3].data);
  EXPECT_TRUE(def.exports[4].is_private);
  // "p PRIVATE @9 data" sets both flags and the ordinal, and the lower-case data still counts.
  EXPECT_TRUE(def.exports[4].data);
  EXPECT_EQ(def.exports[4].ordinal, 9);
  // An internal name holding a dot, such as KERNEL32.HeapAlloc, marks a forward. impl_f has no
  // dot, so f stays unforwarded.
  EXPECT_TRUE(def.exports[5].forward);
  EXPECT_EQ(def.exports[5].internal, "KERNEL32.HeapAlloc");
  // A quoted keyword, a mixed-case "Library" and an indented LIBRARY are all read as export names.
  EXPECT_EQ(def.exports[6].name, "EXPORTS");
  EXPECT_EQ(def.exports[7].name, "Library");
  EXPECT_EQ(def.exports[8].name, "LIBRARY");
}

// The same entries, once with LF and once with CRLF line ends, must give equal names, ordinals and
// DATA flags.
TEST(DefParser, LfAndCrlfGiveTheSameResult) {
  std::string lf = "LIBRARY a.dll\nEXPORTS\n  one @1\n  two DATA\n";
  std::string crlf = "LIBRARY a.dll\r\nEXPORTS\r\n  one @1\r\n  two DATA\r\n";
  ModuleDefinition a = parse_ok(lf), b = parse_ok(crlf);
  ASSERT_EQ(a.exports.size(), 2u);
  ASSERT_EQ(b.exports.size(), 2u);
  for (size_t i = 0; i < a.exports.size(); ++i) {
    EXPECT_EQ(a.exports[i].name, b.exports[i].name);
    EXPECT_EQ(a.exports[i].ordinal, b.exports[i].ordinal);
    EXPECT_EQ(a.exports[i].data, b.exports[i].data);
  }
}

TEST(DefParser, AttributesInAnyCase) {
  struct Spelling {
    const char* attribute;
    // A pointer to the Export flag this spelling must set, read through e.*s.flag.
    bool Export::*flag;
  } spellings[] = {
      {"NONAME", &Export::noname},
      {"noname", &Export::noname},
      {"NoName", &Export::noname},
      {"DATA", &Export::data},
      {"data", &Export::data},
      {"Data", &Export::data},
      {"PRIVATE", &Export::is_private},
      {"private", &Export::is_private},
      {"pRIVATE", &Export::is_private},
  };
  std::string text = "EXPORTS\n";
  for (size_t i = 0; i < std::size(spellings); ++i) {
    const std::string n = std::to_string(i + 1);
    // Every entry gets its own ordinal, because NONAME needs one and a repeated ordinal is
    // refused. For i = 0 the line is "  e1 @1 NONAME".
    text += "  e" + n + " @" + n + " " + spellings[i].attribute + "\n";
  }
  ModuleDefinition def = parse_ok(text);
  ASSERT_EQ(def.exports.size(), std::size(spellings)) << text;
  for (size_t i = 0; i < std::size(spellings); ++i) {
    const Export& e = def.exports[i];
    const Spelling& s = spellings[i];
    EXPECT_TRUE(e.*s.flag) << s.attribute;
    // ... and no other attribute.
    EXPECT_EQ(int{e.noname} + int{e.data} + int{e.is_private}, 1) << s.attribute;
  }
}

// EXPORTS with nothing after it still parses; the export list is simply empty.
TEST(DefParser, AnEmptyExportsSectionIsALibraryWithoutImports) {
  ModuleDefinition def = parse_ok("LIBRARY none.dll\nEXPORTS\n");
  EXPECT_TRUE(def.exports.empty());
}

// An entry may stand on the EXPORTS line itself, as in hand-written and
// generated files: it is read as on a line of its own.
struct GoodDef {
  const char* what;
  std::string text;
  struct Entry {
    const char* name;
    uint16_t ordinal;
    bool data;
    // The 1-based line the entry must report. For an entry on the EXPORTS line itself, this is
    // that line's number.
    int line;
  };
  std::vector<Entry> entries;
};

// Lets gtest print a case by its description instead of dumping its bytes.
void PrintTo(const GoodDef& c, std::ostream* os) { *os << c.what; }

class DefParserReads : public ::testing::TestWithParam<GoodDef> {};

TEST_P(DefParserReads, EveryEntryWithItsLine) {
  const GoodDef& c = GetParam();
  ModuleDefinition def = parse_ok(c.text);
  ASSERT_EQ(def.exports.size(), c.entries.size()) << c.what;
  for (size_t i = 0; i < c.entries.size(); ++i) {
    const Export& e = def.exports[i];
    const GoodDef::Entry& want = c.entries[i];
    EXPECT_EQ(e.name, want.name) << c.what;
    EXPECT_EQ(e.ordinal, want.ordinal) << c.what << ": " << want.name;
    EXPECT_EQ(e.data, want.data) << c.what << ": " << want.name;
    EXPECT_EQ(e.line, want.line) << c.what << ": " << want.name;
    EXPECT_FALSE(e.noname || e.is_private || e.forward) << c.what << ": " << want.name;
  }
}

// The last case shows that a quote on the EXPORTS line makes a keyword a name. "a second EXPORTS
// line" shows that a later EXPORTS line may carry an entry too.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefParserReads,
    ::testing::Values(
        GoodDef{"a name on the EXPORTS line", "EXPORTS f\n", {{"f", 0, false, 1}}},
        GoodDef{"a name and an ordinal on the EXPORTS line", "EXPORTS f @1\n", {{"f", 1, false, 1}}},
        GoodDef{"a variable on the EXPORTS line", "EXPORTS f DATA\n", {{"f", 0, true, 1}}},
        GoodDef{"a comment on the EXPORTS line", "EXPORTS ; what follows\n  g\n", {{"g", 0, false, 2}}},
        GoodDef{"a comment against the keyword", "EXPORTS;what follows\n  g\n", {{"g", 0, false, 2}}},
        GoodDef{"an entry and a comment on the EXPORTS line", "EXPORTS f @2 ; f first\n  g\n",
                {{"f", 2, false, 1}, {"g", 0, false, 2}}},
        GoodDef{"more entries after the one on the EXPORTS line",
                "LIBRARY a.dll\r\nEXPORTS f\r\n  g DATA\r\nh @7\r\n",
                {{"f", 0, false, 2}, {"g", 0, true, 3}, {"h", 7, false, 4}}},
        GoodDef{"a second EXPORTS line with an entry", "EXPORTS\n  f\nEXPORTS g\n",
                {{"f", 0, false, 2}, {"g", 0, false, 3}}},
        GoodDef{"a quoted name on the EXPORTS line", "EXPORTS \"LIBRARY\" @3\n", {{"LIBRARY", 3, false, 1}}}),
    [](const ::testing::TestParamInfo<GoodDef>& info) {
      std::string name;
      for (const char* c = info.param.what; *c; ++c) {
        // Test names may hold only letters, digits and '_', so every other byte becomes '_'. For
        // example, "a name on the EXPORTS line" becomes a_name_on_the_EXPORTS_line. The cast keeps
        // isalnum defined for bytes of 0x80 and above.
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

// A name ends at its first blank, '=', ';' or '"', wherever that stands:
// in the first eight bytes of the name, in a later eight, at the end of
// the line or just before it. Control characters inside it are faults,
// bytes of 0x80 and more and other punctuation are its own.
TEST(DefParser, NamesEndAtTheFirstByteThatIsNoNameByte) {
  const std::string name = "abcdefghijklmnopqrstu";
  struct Stop {
    std::string byte;
    std::string rest;           // after the byte
    const char* ends_with;      // what follows the name: a DATA keyword, an internal name, ...
  };
  const std::vector<Stop> stops = {
      {" ", "DATA", "data"},   {"\t", "DATA", "data"}, {"\f", "DATA", "data"}, {"\v", "DATA", "data"},
      {";", "DATA", "comment"}, {"=", "Inner", "internal"}, {"\"", "DATA\"", "quoted"},
      {"\x01", "x", "control"}, {"\x1f", "x", "control"}, {"\x7f", "x", "control"},
      {"\x80", "x", "name"},    {"\xff", "x", "name"},    {"!", "x", "name"}, {"~", "x", "name"},
  };
  // Lengths 1 to 18 move the stop byte through the first eight bytes of the name, then the second
  // eight, and into a third.
  for (size_t length = 1; length <= 18; ++length) {
    const std::string head = name.substr(0, length);
    // The name alone, up to the line's end, with and without a CR.
    for (const char* end : {"\n", "\r\n", ""}) {
      // The empty ending leaves the text with no final newline at all.
      const ModuleDefinition def = parse_ok("EXPORTS\n  " + head + end);
      ASSERT_EQ(def.exports.size(), 1u);
      EXPECT_EQ(def.exports[0].name, head);
    }
    for (const Stop& stop : stops) {
      SCOPED_TRACE("'" + head + "' then byte " + std::to_string(static_cast<unsigned char>(stop.byte[0])));
      // Uses a three-space indent so the entry is clearly not a statement.
      const std::string text = "EXPORTS\n   " + head + stop.byte + stop.rest + "\n";
      ModuleDefinition def;
      DefError error;
      const bool ok = parse_module_definition(text, &def, &error);
      const std::string what = stop.ends_with;
      // A control character makes the whole parse fail, so there is no entry to inspect.
      if (what == "control") {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.message.find("control character"), std::string::npos) << error.message;
        continue;
      }
      if (what == "quoted") {  // a quoted DATA is a name, not the keyword
        EXPECT_FALSE(ok);
        EXPECT_NE(error.message.find("unknown keyword 'DATA' in the entry for '" + head + "'"), std::string::npos)
            << error.message;
        continue;
      }
      ASSERT_TRUE(ok) << error.message;
      ASSERT_EQ(def.exports.size(), 1u);
      const Export& e = def.exports[0];
      // For a name byte, the rest joins the name: length 3 with '!' gives "abc!x". For every other
      // stop, the name is only head.
      EXPECT_EQ(e.name, what == "name" ? head + stop.byte + stop.rest : head);
      EXPECT_EQ(e.data, what == "data");
      EXPECT_EQ(e.internal, what == "internal" ? "Inner" : "");
    }
  }
}

struct BadDef {
  const char* what;
  std::string text;
  // The 1-based line where parsing must stop. message_part is a piece that the error message must
  // contain.
  int line;
  const char* message_part;
};

void PrintTo(const BadDef& c, std::ostream* os) { *os << c.what; }

class DefParserErrors : public ::testing::TestWithParam<BadDef> {};

TEST_P(DefParserErrors, NameTheLineAndTheFault) {
  const BadDef& c = GetParam();
  ModuleDefinition def;
  DefError error;
  // The error is checked only after parsing has reported failure.
  ASSERT_FALSE(parse_module_definition(c.text, &def, &error)) << c.what;
  EXPECT_EQ(error.line, c.line) << c.what << ": " << error.message;
  EXPECT_NE(error.message.find(c.message_part), std::string::npos)
      << c.what << ": '" << error.message << "' lacks '" << c.message_part << "'";
}

const std::string kLongName(300, 'n');
const std::string kLongLibrary = "LIBRARY " + kLongName + ".dll\nEXPORTS\n  f\n";

// Texts built as std::string with an explicit length keep NUL bytes that a plain literal would end
// at. The hexadecimal case after a blank expects the ordinal quoted as '@0X10', with the '@'
// joined to the number again.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefParserErrors,
    ::testing::Values(
        BadDef{"empty file", "", 1, "empty"},
        BadDef{"only comments", "; nothing\n\n", 2, "no EXPORTS"},
        BadDef{"missing EXPORTS", "LIBRARY a.dll\n", 1, "no EXPORTS"},
        BadDef{"entries without EXPORTS", "LIBRARY a.dll\n  Func\n", 2, "EXPORTS"},
        BadDef{"unknown keyword", "LIBRARY a.dll\nFROBNICATE 3\nEXPORTS\n  f\n", 2,
               "unknown keyword 'FROBNICATE'"},
        BadDef{"unknown entry keyword", "EXPORTS\n  f\n  g @2 NONAMES\n", 3,
               "unknown keyword 'NONAMES'"},
        BadDef{"ordinal zero", "EXPORTS\n  f @0\n", 2, "bad ordinal"},
        BadDef{"ordinal too large", "EXPORTS\n  f @65536\n", 2, "bad ordinal"},
        BadDef{"ordinal not a number", "EXPORTS\n  f @x1\n", 2, "bad ordinal"},
        BadDef{"hexadecimal ordinal", "EXPORTS\n  f @0x10\n", 2, "bad ordinal '@0x10'"},
        BadDef{"hexadecimal ordinal after a space", "EXPORTS\n  f @ 0X10\n", 2, "bad ordinal '@0X10'"},
        BadDef{"CONSTANT", "EXPORTS\n  f\n  c CONSTANT\n", 3, "CONSTANT is not supported"},
        BadDef{"IMPORTS before EXPORTS", "LIBRARY a.dll\nIMPORTS\n  x=y.z\nEXPORTS\n  f\n", 2,
               "IMPORTS is not supported"},
        BadDef{"IMPORTS after EXPORTS", "EXPORTS\n  f\nIMPORTS\n  x=y.z\n", 3, "IMPORTS is not supported"},
        BadDef{"ordinal missing", "EXPORTS\n  f @\n", 2, "bad ordinal"},
        BadDef{"ordinal twice", "EXPORTS\n  f @2\n  g @2\n", 3, "already given to 'f'"},
        BadDef{"NONAME without ordinal", "EXPORTS\n  f NONAME\n", 2, "NONAME needs an ordinal"},
        BadDef{"name twice", "EXPORTS\n  f\n  g\n  f\n", 4, "exported twice (first on line 2)"},
        BadDef{"name twice, first on the EXPORTS line", "EXPORTS f\n  f\n", 2,
               "exported twice (first on line 1)"},
        // Repeats are the first fault by line, whatever the names' order,
        // before a later line's fault of any kind, and before the same
        // line's taken ordinal; a fault within the repeating entry itself
        // comes first.
        BadDef{"the first repeat by line", "EXPORTS\n  b\n  a\n  c\n  b\n  a\n", 5,
               "'b' is exported twice (first on line 2)"},
        BadDef{"a name three times", "EXPORTS\n  x\n  y\n  x\n  x\n", 4, "'x' is exported twice (first on line 2)"},
        BadDef{"a repeat before a later fault", "EXPORTS\n  f\n  f\n  g @0\n", 3, "'f' is exported twice"},
        BadDef{"a repeat before a later statement's fault", "EXPORTS\n  f\n  f\nFROB 1\n", 3, "'f' is exported twice"},
        BadDef{"a repeat before a later NUL", std::string("EXPORTS\n  f\n  f\n  g\0\n", 21), 3, "'f' is exported twice"},
        BadDef{"a repeat before an unterminated quote", "EXPORTS\n  f\n  f\n  \"g\n", 3, "'f' is exported twice"},
        BadDef{"a repeat whose ordinal is taken", "EXPORTS\n  f @1\n  g @2\n  f @2\n", 4,
               "'f' is exported twice (first on line 2)"},
        BadDef{"a repeat with a fault of its own", "EXPORTS\n  f\n  f BOGUS\n", 3, "unknown keyword 'BOGUS'"},
        BadDef{"bad ordinal on the EXPORTS line", "LIBRARY a.dll\nEXPORTS f @0\n", 2, "bad ordinal '@0' for 'f'"},
        BadDef{"DLL name too long", kLongLibrary, 1, "does not fit"},
        BadDef{"control character in a name", "EXPORTS\n  f\x01g\n", 2, "control character"},
        BadDef{"DEL in a name", "EXPORTS\n  f\n  f\x7fg DATA\n", 3, "export name holds a control character (0x7f)"},
        BadDef{"carriage return inside a name", "EXPORTS\n  f\rg\r\n", 2, "control character (0x0d)"},
        BadDef{"tab in a quoted name", "EXPORTS\n  \"f\tg\"\n", 2, "export name holds a control character (0x09)"},
        BadDef{"control character in an internal name", "EXPORTS\n  f=g\x02h\n", 2,
               "internal name holds a control character (0x02)"},
        BadDef{"control character in a quoted internal name", "EXPORTS\n  f=\"g\x1f\"\n", 2,
               "internal name holds a control character (0x1f)"},
        BadDef{"control character in an import name", "EXPORTS\n  _f@4 == f\x03\n", 2,
               "import name holds a control character (0x03)"},
        BadDef{"quoted keyword", "EXPORTS\n  f \"DATA\"\n", 2, "unknown keyword 'DATA'"},
        BadDef{"NUL byte after a fault", std::string("EXPORTS\n  f @0\n  g\0\n", 20), 2, "bad ordinal"},
        BadDef{"NUL byte in a comment", std::string("EXPORTS\n  f\n  g ; \0\n", 20), 3, "NUL"},
        BadDef{"unterminated quote", "LIBRARY \"a.dll\nEXPORTS\n", 1, "unterminated"},
        BadDef{"second LIBRARY", "LIBRARY a.dll\nLIBRARY b.dll\nEXPORTS\n", 2, "second LIBRARY"},
        BadDef{"junk after the DLL name", "LIBRARY a.dll b.dll\nEXPORTS\n", 1, "unexpected 'b.dll'"},
        BadDef{"bad BASE", "LIBRARY a.dll BASE=zz\nEXPORTS\n", 1, "bad BASE"},
        BadDef{"forward without target", "EXPORTS\n  f=\n", 2, "needs an internal name"},
        BadDef{"NUL byte", std::string("EXPORTS\n  f\0g\n", 12), 2, "NUL"}),
    [](const ::testing::TestParamInfo<BadDef>& info) {
      std::string name;
      for (const char* c = info.param.what; *c; ++c) {
        // Builds the test name in the same way as for DefParserReads: every byte that is not a
        // letter or digit becomes '_'.
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

}  // namespace
}  // namespace librarian
