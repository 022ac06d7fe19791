#include "import_library_reader.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "coff_bytes.h"
#include "import_names.h"
#include "module_definition.h"

namespace librarian {

namespace {

using namespace coff;
constexpr char kImpPrefix[] = "__imp_";

bool fail(std::string* error, std::string message) {
  *error = std::move(message);
  return false;
}

// The string at `at` up to its NUL or to the end of `b`; empty outside it.
std::string_view string_at(std::string_view b, size_t at) {
  if (at >= b.size()) return {};
  std::string_view s = b.substr(at);
  return s.substr(0, std::min(s.find('\0'), s.size()));
}

// A member header's size field: decimal digits, then spaces.
bool member_size(std::string_view field, size_t* size) {
  size_t i = 0, v = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    if (v > (SIZE_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<size_t>(field[i] - '0');
  }
  if (i == 0) return false;
  for (; i < field.size(); ++i)
    if (field[i] != ' ') return false;
  *size = v;
  return true;
}

// A short import member: the header, the symbol, the DLL name and, for the
// EXPORTAS name type, the import name. False for a member it cannot be.
bool read_short_import(std::string_view d, LibraryImport* import) {
  if (d.size() < kShortImportHeader || le16(d, 4) != 0) return false;
  const uint16_t type = le16(d, 18);
  const std::string_view strings = d.substr(kShortImportHeader);
  const std::string_view symbol = string_at(strings, 0);
  if (symbol.empty() || symbol.size() >= strings.size()) return false;
  const std::string_view dll = string_at(strings, symbol.size() + 1);
  import->machine = le16(d, 6);
  import->symbol = std::string(symbol);
  import->dll_name = std::string(dll);
  import->ordinal_or_hint = le16(d, 16);
  switch (type & 3) {
    case 0: import->type = LibraryImport::kCode; break;
    case 1: import->type = LibraryImport::kData; break;
    case 2: import->type = LibraryImport::kConst; break;
    default: return false;
  }
  const NameType name_type = static_cast<NameType>((type >> 2) & 7);
  if (name_type > kNameExportAs) return false;
  import->by_ordinal = name_type == kNameOrdinal;
  if (name_type == kNameExportAs) {
    import->import_name = std::string(string_at(strings, symbol.size() + dll.size() + 2));
    if (import->import_name.empty()) return false;
  } else if (!import->by_ordinal) {
    import->import_name = name_looked_up(import->symbol, name_type);
  }
  return true;
}

// A COFF object as far as dlltool's import members need it: sections by
// name, their data and relocations, and the symbols.
struct CoffObject {
  struct Section {
    std::string_view name;
    std::string_view data;
    uint32_t characteristics = 0;
    std::vector<std::pair<uint32_t, uint32_t>> relocations;  // offset, symbol index
  };
  struct Symbol {
    std::string_view name;
    int16_t section = 0;  // 1-based; 0 undefined, negative absolute or debug
    uint8_t storage_class = 0;
  };
  uint16_t machine = 0;
  std::vector<Section> sections;
  std::vector<Symbol> symbols;  // indexed as relocations index them; aux slots empty

  const Section* section(std::string_view name) const {
    for (const Section& s : sections)
      if (s.name == name) return &s;
    return nullptr;
  }
  // The symbol that the relocation at `offset` of `s` refers to; empty if none.
  std::string_view relocation_target(const Section& s, uint32_t offset) const {
    for (const auto& r : s.relocations)
      if (r.first == offset && r.second < symbols.size()) return symbols[r.second].name;
    return {};
  }
  bool defines(std::string_view name, const Section* in) const {
    for (const Symbol& sym : symbols) {
      if (sym.name != name || sym.storage_class != kClassExternal || sym.section <= 0) continue;
      if (in == nullptr || &sections[static_cast<size_t>(sym.section) - 1] == in) return true;
    }
    return false;
  }
};

// Reads `o` as a COFF object. False when its headers, sections, symbols or
// strings do not lie inside it.
bool read_coff_object(std::string_view o, CoffObject* object) {
  if (o.size() < kFileHeaderSize) return false;
  object->machine = le16(o, 0);
  const uint16_t sections = le16(o, 2);
  const uint64_t symbols_at = le32(o, 8);
  const uint64_t symbols = le32(o, 12);
  const uint64_t table_at = kFileHeaderSize + uint64_t{le16(o, 16)};
  if (table_at + uint64_t{sections} * kSectionHeaderSize > o.size()) return false;
  const uint64_t strings_at = symbols_at + symbols * kSymbolSize;
  if (symbols != 0 && strings_at > o.size()) return false;
  std::string_view strings;
  if (symbols != 0 && strings_at + 4 <= o.size()) {
    const uint32_t size = le32(o, static_cast<size_t>(strings_at));
    if (size >= 4 && strings_at + size <= o.size()) strings = o.substr(static_cast<size_t>(strings_at), size);
  }
  for (uint16_t i = 0; i < sections; ++i) {
    const size_t s = static_cast<size_t>(table_at + uint64_t{i} * kSectionHeaderSize);
    CoffObject::Section section;
    std::string_view name = o.substr(s, 8);
    section.name = name.substr(0, std::min(name.find('\0'), name.size()));
    const uint64_t raw_size = le32(o, s + 16), raw_at = le32(o, s + 20);
    const uint64_t relocs_at = le32(o, s + 24), relocs = le16(o, s + 32);
    section.characteristics = le32(o, s + 36);
    // Uninitialised data has a size and no bytes in the file.
    if (raw_at != 0 && raw_size != 0) {
      if (raw_at + raw_size > o.size()) return false;
      section.data = o.substr(static_cast<size_t>(raw_at), static_cast<size_t>(raw_size));
    }
    if (relocs != 0) {
      if (relocs_at + relocs * kRelocationSize > o.size()) return false;
      for (uint64_t r = 0; r < relocs; ++r) {
        const size_t at = static_cast<size_t>(relocs_at + r * kRelocationSize);
        section.relocations.emplace_back(le32(o, at), le32(o, at + 4));
      }
    }
    object->sections.push_back(std::move(section));
  }
  object->symbols.resize(static_cast<size_t>(symbols));
  for (uint64_t i = 0; i < symbols; ++i) {
    const size_t at = static_cast<size_t>(symbols_at + i * kSymbolSize);
    CoffObject::Symbol& sym = object->symbols[static_cast<size_t>(i)];
    if (le32(o, at) == 0) {
      sym.name = string_at(strings, le32(o, at + 4));
    } else {
      std::string_view name = o.substr(at, 8);
      sym.name = name.substr(0, std::min(name.find('\0'), name.size()));
    }
    sym.section = static_cast<int16_t>(le16(o, at + 12));
    if (sym.section > static_cast<int16_t>(sections)) sym.section = 0;
    sym.storage_class = static_cast<uint8_t>(o[at + 16]);
    i += static_cast<uint8_t>(o[at + 17]);  // auxiliary records
  }
  return true;
}

// What dlltool's import members say: the head member of each DLL (its
// import descriptor in .idata$2, whose name field points at the tail's
// symbol), the tail member (the DLL name in .idata$7) and one member per
// import, whose .idata$7 points at the head.
struct LongForm {
  std::map<std::string, std::string> head_to_name_symbol;
  std::map<std::string, std::string> name_symbol_to_dll;
  std::vector<std::pair<size_t, std::string>> import_heads;  // import index, head symbol
  // Import descriptors met (dlltool's heads, or the descriptor member of
  // a short-import library): a library of a DLL without names has these
  // and no import.
  size_t descriptors = 0;
};

// Takes `object` as one of dlltool's members. True for an import member,
// which `import` then holds; heads and tails go into `long_form`.
bool read_long_form_member(const CoffObject& object, LibraryImport* import, LongForm* long_form) {
  const CoffObject::Section* iat = object.section(".idata$5");
  const CoffObject::Section* names = object.section(".idata$7");
  if (const CoffObject::Section* descriptor = object.section(".idata$2")) {
    // A head: the descriptor's name field (offset 12) is relocated against
    // the tail's symbol.
    ++long_form->descriptors;
    const std::string_view name_symbol = object.relocation_target(*descriptor, 12);
    for (const CoffObject::Symbol& sym : object.symbols) {
      if (sym.storage_class == kClassExternal && sym.section > 0 &&
          &object.sections[static_cast<size_t>(sym.section) - 1] == descriptor && !name_symbol.empty())
        long_form->head_to_name_symbol[std::string(sym.name)] = std::string(name_symbol);
    }
    return false;
  }
  std::string_view imp;
  for (const CoffObject::Symbol& sym : object.symbols) {
    if (sym.storage_class == kClassExternal && sym.section > 0 &&
        sym.name.substr(0, sizeof kImpPrefix - 1) == kImpPrefix &&
        &object.sections[static_cast<size_t>(sym.section) - 1] == iat) {
      imp = sym.name;
      break;
    }
  }
  if (imp.empty() || iat == nullptr) {
    // A tail: the DLL name, under the symbol the heads point at.
    if (names != nullptr && !names->data.empty()) {
      for (const CoffObject::Symbol& sym : object.symbols) {
        if (sym.storage_class == kClassExternal && sym.section > 0 &&
            &object.sections[static_cast<size_t>(sym.section) - 1] == names)
          long_form->name_symbol_to_dll[std::string(sym.name)] = std::string(string_at(names->data, 0));
      }
    }
    return false;
  }
  import->machine = object.machine;
  import->symbol = std::string(imp.substr(sizeof kImpPrefix - 1));
  // Code has its thunk: the symbol itself, defined in a section of code.
  import->type = LibraryImport::kData;
  for (const CoffObject::Symbol& sym : object.symbols) {
    if (sym.name == import->symbol && sym.storage_class == kClassExternal && sym.section > 0 &&
        (object.sections[static_cast<size_t>(sym.section) - 1].characteristics & 0x20000020u) != 0)
      import->type = LibraryImport::kCode;
  }
  // The address table entry: relocated against the hint and name in
  // .idata$6, or the ordinal with the top bit set.
  const bool is64 = object.machine == 0x8664 || object.machine == 0xaa64 || object.machine == 0x200;
  const CoffObject::Section* hint_name = object.section(".idata$6");
  if (!object.relocation_target(*iat, 0).empty() && hint_name != nullptr && hint_name->data.size() > 2) {
    import->ordinal_or_hint = le16(hint_name->data, 0);
    import->import_name = std::string(string_at(hint_name->data, 2));
  } else if (iat->data.size() >= (is64 ? 8u : 4u)) {
    const uint64_t entry = is64 ? le64(iat->data, 0) : le32(iat->data, 0);
    const uint64_t flag = is64 ? (uint64_t{1} << 63) : 0x80000000u;
    if ((entry & flag) == 0) return false;
    import->by_ordinal = true;
    import->ordinal_or_hint = static_cast<uint16_t>(entry);
  } else {
    return false;
  }
  if (!import->by_ordinal && import->import_name.empty()) return false;
  if (names != nullptr) {
    const std::string_view head = object.relocation_target(*names, 0);
    if (!head.empty()) long_form->import_heads.emplace_back(0, std::string(head));
  }
  return true;
}

}  // namespace

bool read_import_archive(std::string_view a, ImportLibrary* library, std::string* error) {
  *library = ImportLibrary();
  if (a.substr(0, 8) != "!<arch>\n") return fail(error, "no archive signature");
  LongForm long_form;
  size_t short_imports = 0, long_imports = 0;
  size_t at = 8;
  while (at < a.size()) {
    const std::string where = "the member header at offset " + std::to_string(at);
    if (a.size() - at < kMemberHeaderSize) return fail(error, where + " is cut off");
    const std::string_view h = a.substr(at, kMemberHeaderSize);
    size_t size = 0;
    if (h.substr(58, 2) != "`\n" || !member_size(h.substr(48, 10), &size))
      return fail(error, where + " is damaged");
    const size_t data_at = at + kMemberHeaderSize;
    if (size > a.size() - data_at) return fail(error, where + " claims more bytes than follow");
    const std::string_view name = h.substr(0, 16);
    const std::string_view d = a.substr(data_at, size);
    at = data_at + size + (size & 1);
    // The linker members, the long names and the symbol tables of other
    // archivers say nothing the members do not.
    if (name[0] == '/' && (name[1] == ' ' || name[1] == '/' || name[1] == 'S')) continue;
    if (name.substr(0, 9) == "__.SYMDEF") continue;
    LibraryImport import;
    if (d.size() >= 4 && le16(d, 0) == 0 && le16(d, 2) == 0xffff) {
      if (read_short_import(d, &import)) {
        library->imports.push_back(std::move(import));
        ++short_imports;
      }
      continue;
    }
    CoffObject object;
    if (!read_coff_object(d, &object)) continue;
    const size_t before = long_form.import_heads.size();
    if (read_long_form_member(object, &import, &long_form)) {
      if (long_form.import_heads.size() > before) long_form.import_heads.back().first = library->imports.size();
      library->imports.push_back(std::move(import));
      ++long_imports;
    }
  }
  if (library->imports.empty() && long_form.descriptors == 0)
    return fail(error, "no import member or import descriptor in the archive");
  // Each dlltool import's DLL: its head, the head's name symbol, the tail.
  std::set<std::string> dll_names;
  for (const auto& t : long_form.name_symbol_to_dll) dll_names.insert(t.second);
  for (const auto& [index, head] : long_form.import_heads) {
    auto h = long_form.head_to_name_symbol.find(head);
    if (h == long_form.head_to_name_symbol.end()) continue;
    auto t = long_form.name_symbol_to_dll.find(h->second);
    if (t != long_form.name_symbol_to_dll.end()) library->imports[index].dll_name = t->second;
  }
  // Where the chain is broken but the archive names one DLL alone, that is it.
  if (dll_names.size() == 1) {
    for (LibraryImport& import : library->imports)
      if (import.dll_name.empty()) import.dll_name = *dll_names.begin();
  }
  library->form = short_imports == 0 && long_imports == 0 ? "no imports"
                  : short_imports == 0 ? "dlltool"
                  : long_imports == 0 ? "short import"
                                      : "short import and dlltool";
  return true;
}

bool read_def_library(std::string text, ImportLibrary* library, std::string* error) {
  *library = ImportLibrary();
  library->form = ".def";
  ModuleDefinition def;
  DefError def_error;
  if (!parse_module_definition(std::move(text), &def, &def_error))
    return fail(error, "line " + std::to_string(def_error.line) + ": " + def_error.message);
  if (def.dll_name.empty() && def.exports.empty()) return fail(error, "no LIBRARY, NAME or export in it");
  // As LINK names the DLL: a name without an extension is a .dll.
  std::string dll_name = def.dll_name;
  if (!dll_name.empty() && dll_name.find('.') == std::string::npos) dll_name += ".dll";
  for (const Export& e : def.exports) {
    if (e.is_private) continue;
    LibraryImport import;
    import.symbol = std::string(e.name);
    import.by_ordinal = e.noname;
    if (!e.noname) import.import_name = std::string(e.exported());
    import.ordinal_or_hint = e.ordinal;
    import.type = e.data ? LibraryImport::kData : LibraryImport::kCode;
    import.dll_name = dll_name;
    library->imports.push_back(std::move(import));
  }
  return true;
}

bool read_import_library(std::string_view bytes, ImportLibrary* library, std::string* error) {
  if (bytes.substr(0, 8) == "!<arch>\n") return read_import_archive(bytes, library, error);
  return read_def_library(std::string(bytes), library, error);
}

}  // namespace librarian
