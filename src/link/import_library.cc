#include "import_library.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive_writer.h"
#include "import_naming.h"
#include "name_sort.h"
#include "short_import.h"
#include "special_members.h"

namespace librarian {

namespace {

constexpr size_t kMaxMembers = 65535;  // the second linker member counts them in 16 bits
constexpr size_t kSpecialMembers = 3;
constexpr uint32_t kNoSymbol = ~0u;

}  // namespace

ShortImport short_import_for(const ModuleDefinition& def, const ExportTable& table,
                             const Machine& machine, size_t i) {
  const Export& e = def.exports[i];
  ShortImport imp;
  imp.machine = machine.coff;
  imp.prefix = import_symbol_prefix(e.name, machine);
  imp.name = e.name;
  imp.dll_name = def.dll_name;
  imp.type = e.data ? kImportData : kImportCode;
  if (e.noname) {
    imp.name_type = kNameOrdinal;
    imp.ordinal_or_hint = table.ordinal[i];
  } else {
    imp.name_type = import_name_type(e.name, machine);
    if (!e.import_name.empty()) name_type_for_import_name(e.name, e.import_name, machine, &imp.name_type);
    imp.ordinal_or_hint = table.hint[i];
  }
  return imp;
}

bool check_import_library(const ModuleDefinition& def, const Machine& machine,
                          std::string* error, int* line) {
  *line = 0;
  // One pass for what the checks below need to know.
  size_t imports = 0;
  bool import_names = false, prefixes = false;
  for (const Export& e : def.exports) {
    imports += !e.is_private;
    import_names |= !e.import_name.empty();
    prefixes |= !import_symbol_prefix(e.name, machine).empty();
  }
  if (imports + kSpecialMembers > kMaxMembers) {
    *error = "too many exports for one import library (" + std::to_string(imports) +
             "; at most " + std::to_string(kMaxMembers - kSpecialMembers) + ")";
    return false;
  }
  // A short import can only cut a prefix or a decoration off its symbol to
  // get the name the loader asks for.
  for (size_t i = 0; import_names && i < def.exports.size(); ++i) {
    const Export& e = def.exports[i];
    NameType type;
    if (e.is_private || e.noname || e.import_name.empty() ||
        name_type_for_import_name(e.name, e.import_name, machine, &type)) {
      continue;
    }
    *line = e.line;
    *error = "no import asks the DLL for '" + std::string(e.import_name) + "' through the symbol '" +
             import_symbol(e.name, machine) + "'";
    return false;
  }
  // Names are distinct, so symbols can only meet where a prefix is added:
  // "_" and one export's name is the name of another that takes no prefix.
  if (!prefixes) return true;
  // Those others, by their name without its '_': each symbol has at most
  // one of them and one prefixed export.
  std::unordered_map<std::string_view, size_t> bare;
  for (size_t i = 0; i < def.exports.size(); ++i) {
    const Export& e = def.exports[i];
    if (!e.is_private && !e.name.empty() && e.name[0] == '_' && import_symbol_prefix(e.name, machine).empty())
      bare.emplace(std::string_view(e.name).substr(1), i);
  }
  if (bare.empty()) return true;
  // The first export in .def order whose symbol an earlier one has.
  size_t later = def.exports.size(), earlier = 0;
  for (size_t i = 0; i < def.exports.size() && i < later; ++i) {
    const Export& e = def.exports[i];
    if (e.is_private || import_symbol_prefix(e.name, machine).empty()) continue;
    auto it = bare.find(e.name);
    if (it == bare.end()) continue;
    later = std::max(i, it->second);
    earlier = std::min(i, it->second);
  }
  if (later == def.exports.size()) return true;
  const Export& e = def.exports[later];
  const Export& before = def.exports[earlier];
  *line = e.line;
  *error = "'" + std::string(e.name) + "' and '" + std::string(before.name) + "' (line " +
           std::to_string(before.line) + ") would both be the symbol '" +
           import_symbol(before.name, machine) + "'";
  return false;
}

void write_import_library(const ModuleDefinition& def, const ExportTable& table,
                          const Machine& machine, Bytes* out) {
  const std::string& dll = def.dll_name;
  const std::string special[kSpecialMembers] = {write_import_descriptor(dll, machine),
                                                write_null_import_descriptor(machine),
                                                write_null_thunk(dll, machine)};
  ArchiveWriter archive;
  size_t imports = 0;
  for (const Export& e : def.exports) imports += !e.is_private;
  // Only the special members' symbols are copied; the others are views of
  // the .def's names.
  archive.reserve(kSpecialMembers + imports, kSpecialMembers + 2 * imports, 3 * (dll.size() + 32));
  archive.add_member(dll, special[0].size());
  archive.add_symbol({import_descriptor_symbol(dll)});
  archive.add_member(dll, special[1].size());
  archive.add_symbol({null_import_descriptor_symbol()});
  archive.add_member(dll, special[2].size());
  archive.add_symbol({null_thunk_symbol(dll)});

  // Each short import is made small and on the stack as the archive is
  // written; before, only its strings are looked at, for its size.
  std::vector<uint32_t> export_of;  // per short import member
  std::vector<uint32_t> import_of(def.exports.size(), kNoSymbol);  // per export: its member's number among them
  export_of.reserve(imports);
  // The symbols of an export: `__imp_` and its own (none for DATA), in the
  // archive's list of symbols.
  std::vector<uint32_t> pointer_symbol, own_symbol;
  pointer_symbol.reserve(imports);
  own_symbol.reserve(imports);
  bool symbols_are_names = true;  // every symbol is the name it exports, as it stands
  const std::string_view pointer_head = "__imp_", prefixed_pointer_head = "__imp__";
  for (size_t i = 0; i < def.exports.size(); ++i) {
    const Export& e = def.exports[i];
    if (e.is_private) continue;
    // Its size needs only the strings; the rest is worked out as it is written.
    ShortImport imp;
    imp.prefix = import_symbol_prefix(e.name, machine);
    imp.name = e.name;
    imp.dll_name = dll;
    symbols_are_names &= imp.prefix.empty() && e.import_name.empty();
    archive.add_member(dll, short_import_size(imp));
    pointer_symbol.push_back(static_cast<uint32_t>(archive.symbol_count()));
    archive.add_symbol(imp.prefix.empty() ? pointer_head : prefixed_pointer_head, imp.name);
    own_symbol.push_back(e.data ? kNoSymbol : static_cast<uint32_t>(archive.symbol_count()));
    if (!e.data) archive.add_symbol(imp.prefix, imp.name);
    import_of[i] = static_cast<uint32_t>(export_of.size());
    export_of.push_back(static_cast<uint32_t>(i));
  }

  // "__imp_" before each symbol keeps the symbols' order among themselves,
  // so the symbols are sorted once (or taken in the export table's order,
  // where they are the exported names) and both kinds follow that order.
  std::vector<uint32_t> import_order;  // the members' numbers by their symbols
  import_order.reserve(imports);
  if (symbols_are_names) {
    for (uint32_t i : table.by_exported) {
      if (import_of[i] != kNoSymbol) import_order.push_back(import_of[i]);  // not PRIVATE
    }
  } else {
    // Each symbol as callers link against it: a prefix and a name.
    import_order = sorted_order_joined(export_of.size(), [&](size_t k) {
      const std::string_view name = def.exports[export_of[k]].name;
      return std::make_pair(import_symbol_prefix(name, machine), name);
    });
  }
  std::vector<std::vector<uint32_t>> lists(3);
  const std::string special_names[kSpecialMembers] = {archive.symbol(0), archive.symbol(1), archive.symbol(2)};
  lists[0] = sorted_order({special_names[0], special_names[1], special_names[2]});
  lists[1].reserve(imports);
  lists[2].reserve(imports);
  for (uint32_t m : import_order) {
    lists[1].push_back(pointer_symbol[m]);
    if (own_symbol[m] != kNoSymbol) lists[2].push_back(own_symbol[m]);
  }
  archive.set_sorted_lists(std::move(lists));

  archive.write(
      [&](size_t member, Bytes* bytes) {
        if (member < kSpecialMembers) return bytes->append(special[member]);
        write_short_import(short_import_for(def, table, machine, export_of[member - kSpecialMembers]),
                           bytes);
      },
      out);
}

}  // namespace librarian
