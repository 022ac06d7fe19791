#include "hybrid_library.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "import_library.h"
#include "import_names.h"
#include "machine.h"
#include "name_sort.h"
#include "short_import.h"
#include "special_members.h"

namespace librarian {

namespace {

constexpr size_t kHeaderSize = 60;
constexpr size_t kShortName = 15;  // longer member names go to the long-names member
constexpr size_t kMaxMembers = 65535;
constexpr size_t kSpecialMembers = 3;

size_t padded(size_t n) { return n + (n & 1); }

// name[16] date[12] uid[6] gid[6] mode[8] size[10] "`\n", space-padded. The
// symbol maps and the long names carry a blank or zero date, owner and mode.
void header(Bytes* out, std::string_view name, const char* date, const char* mode, size_t size) {
  char buf[kHeaderSize];
  std::memset(buf, ' ', sizeof buf);
  std::memcpy(buf, name.data(), std::min<size_t>(name.size(), 16));
  std::memcpy(buf + 16, date, std::strlen(date));
  std::memcpy(buf + 28, date, std::strlen(date));  // uid
  std::memcpy(buf + 34, date, std::strlen(date));  // gid
  std::memcpy(buf + 40, mode, std::strlen(mode));
  const std::string digits = std::to_string(size);
  std::memcpy(buf + 48, digits.data(), std::min<size_t>(digits.size(), 10));
  buf[58] = '`';
  buf[59] = '\n';
  out->append(buf, kHeaderSize);
}

// One short import member of the library, with the symbols it defines.
struct Member {
  uint16_t machine = 0;
  std::string symbol;       // the first string: what the linker resolves
  std::string export_name;  // the third string (name type EXPORTAS); empty: none
  uint16_t hint = 0;
  uint16_t type_info = 0;
  std::vector<std::string> defines;  // in the order the maps list them
  size_t size(const std::string& dll) const {
    return 20 + symbol.size() + 1 + dll.size() + 1 + (export_name.empty() ? 0 : export_name.size() + 1);
  }
};

// The EC member of entry `i`: the ARM64EC short import that asks the DLL
// for the export x64 code knows, and defines the symbols both kinds of code
// use to reach it.
Member ec_member(const ModuleDefinition& def, const ExportTable& table, size_t i) {
  const Export& e = def.exports[i];
  Member m;
  m.machine = kMachineArm64ec;
  const std::string plain = arm64ec_demangled(e.name);
  if (e.data) {
    // Never mangled; a name given as `symbol == export` asks the DLL for
    // the export's name, as a function's member does.
    m.symbol = std::string(e.name);
    uint16_t name_type = kNameName;
    if (e.noname) {
      name_type = kNameOrdinal;
    } else if (!e.import_name.empty()) {
      name_type = kNameExportAs;
    }
    m.type_info = static_cast<uint16_t>(kImportData | name_type << 2);
    if (name_type == kNameExportAs) m.export_name = std::string(e.import_name);
    m.hint = e.noname ? table.ordinal[i] : table.hint[i];
    m.defines = {"__imp_" + m.symbol};
    return m;
  }
  m.symbol = arm64ec_mangled(e.name);
  if (e.noname) {
    m.type_info = static_cast<uint16_t>(kImportCode | kNameOrdinal << 2);
    m.hint = table.ordinal[i];
  } else {
    m.type_info = static_cast<uint16_t>(kImportCode | kNameExportAs << 2);
    m.export_name = e.import_name.empty() ? plain : std::string(e.import_name);
    m.hint = table.hint[i];
  }
  m.defines = {"__imp_" + plain, plain, "__imp_aux_" + plain, m.symbol};
  return m;
}

// The native member of entry `i`, as an ARM64 library has it.
Member native_member(const ModuleDefinition& def, const ExportTable& table, size_t i,
                     const Machine& arm64) {
  const ShortImport imp = short_import_for(def, table, arm64, i);
  Member m;
  m.machine = imp.machine;
  m.symbol = std::string(imp.prefix) + std::string(imp.name);
  m.hint = imp.ordinal_or_hint;
  m.type_info = static_cast<uint16_t>(imp.type | (imp.name_type << 2));
  m.defines = {"__imp_" + m.symbol};
  if (!def.exports[i].data) m.defines.push_back(m.symbol);
  return m;
}

void write_member(const Member& m, const std::string& dll, Bytes* out) {
  out->u16(0);
  out->u16(0xffff);
  out->u16(0);
  out->u16(m.machine);
  out->u32(0);
  out->u32(static_cast<uint32_t>(m.size(dll) - 20));
  out->u16(m.hint);
  out->u16(m.type_info);
  out->cstr(m.symbol);
  out->cstr(dll);
  if (!m.export_name.empty()) out->cstr(m.export_name);
}

// A symbol map entry: the name and the 1-based index of its member.
struct MapEntry {
  std::string_view name;
  uint16_t member;
};

// The entries sorted bytewise by name; equal names keep their order.
std::vector<MapEntry> sorted(const std::vector<MapEntry>& entries) {
  std::vector<std::string_view> names;
  names.reserve(entries.size());
  for (const MapEntry& e : entries) names.push_back(e.name);
  std::vector<MapEntry> out;
  out.reserve(entries.size());
  for (uint32_t k : sorted_order(names)) out.push_back(entries[k]);
  return out;
}

size_t names_size(const std::vector<MapEntry>& entries) {
  size_t n = 0;
  for (const MapEntry& e : entries) n += e.name.size() + 1;
  return n;
}

void pad_to(Bytes* out, size_t written, size_t size) {
  for (; written < size; ++written) out->u8(0);
}

}  // namespace

std::string arm64ec_mangled(std::string_view name) {
  const bool cpp = !name.empty() && name[0] == '?';
  if (!cpp) {
    if (!name.empty() && name[0] == '#') return std::string(name);
    return "#" + std::string(name);
  }
  if (name.find("$$h") != std::string_view::npos) return std::string(name);
  // An MD5-hashed name: ??@<32 hexadecimal digits>@.
  if (name.size() == 36 && name.compare(0, 3, "??@") == 0 && name.back() == '@')
    return std::string(name) + "$$h@";
  size_t at = name.find("@@");
  if (at != std::string_view::npos && at != name.find("@@@")) {
    at += 2;
  } else {
    at = name.find('@');
    at = at == std::string_view::npos ? 0 : at + 1;
  }
  return std::string(name.substr(0, at)) + "$$h" + std::string(name.substr(at));
}

std::string arm64ec_demangled(std::string_view name) {
  if (!name.empty() && name[0] == '#') return std::string(name.substr(1));
  if (!name.empty() && name[0] == '?') {
    const size_t at = name.find("$$h");
    if (at != std::string_view::npos) {
      std::string out(name);
      out.erase(at, 3);
      // An MD5-hashed name took "$$h@" at its end.
      if (out.size() == 37 && out.compare(0, 3, "??@") == 0 && out.compare(35, 2, "@@") == 0)
        out.pop_back();
      return out;
    }
  }
  return std::string(name);
}

bool check_hybrid_library(const ModuleDefinition& ec, const ModuleDefinition& native,
                          std::string* error, int* line, bool* in_native) {
  const Machine& arm64 = *find_machine("arm64");
  *in_native = false;
  if (!check_import_library(ec, arm64, error, line)) return false;
  *in_native = true;
  if (!check_import_library(native, arm64, error, line)) return false;
  *in_native = false;
  size_t members = kSpecialMembers;
  for (const ModuleDefinition* def : {&ec, &native}) {
    for (const Export& e : def->exports) members += !e.is_private;
  }
  if (members > kMaxMembers) {
    *line = 0;
    *error = "too many exports for one import library (" + std::to_string(members - kSpecialMembers) +
             "; at most " + std::to_string(kMaxMembers - kSpecialMembers) + ")";
    return false;
  }
  // `f` and `#f` are one EC function.
  std::unordered_map<std::string, const Export*> by_symbol;
  for (const Export& e : ec.exports) {
    if (e.is_private) continue;
    const std::string symbol = e.data ? std::string(e.name) : arm64ec_mangled(e.name);
    auto [it, fresh] = by_symbol.emplace(symbol, &e);
    if (!fresh) {
      *line = e.line;
      *error = "'" + std::string(e.name) + "' and '" + std::string(it->second->name) + "' (line " +
               std::to_string(it->second->line) + ") would both be the symbol '" + symbol + "'";
      return false;
    }
  }
  return true;
}

void write_hybrid_library(const ModuleDefinition& ec, const ExportTable& ec_table,
                          const ModuleDefinition& native, const ExportTable& native_table,
                          Bytes* out) {
  const Machine& arm64 = *find_machine("arm64");
  const std::string& dll = ec.dll_name;
  const std::string special[kSpecialMembers] = {write_import_descriptor(dll, arm64),
                                                write_null_import_descriptor(arm64),
                                                write_null_thunk(dll, arm64)};
  const std::string special_symbols[kSpecialMembers] = {
      import_descriptor_symbol(dll), null_import_descriptor_symbol(), null_thunk_symbol(dll)};

  std::vector<Member> members;
  size_t first_native = 0;
  for (size_t i = 0; i < ec.exports.size(); ++i) {
    if (!ec.exports[i].is_private) members.push_back(ec_member(ec, ec_table, i));
  }
  first_native = members.size();
  for (size_t i = 0; i < native.exports.size(); ++i) {
    if (!native.exports[i].is_private) members.push_back(native_member(native, native_table, i, arm64));
  }

  // The maps: the descriptors in both, then the native symbols in the
  // regular one and the EC symbols in the EC one. Indices are 1-based
  // places in the second linker member's offset table.
  std::vector<MapEntry> regular, ec_map;
  for (size_t k = 0; k < kSpecialMembers; ++k) {
    regular.push_back({special_symbols[k], static_cast<uint16_t>(k + 1)});
    ec_map.push_back({special_symbols[k], static_cast<uint16_t>(k + 1)});
  }
  for (size_t k = 0; k < members.size(); ++k) {
    std::vector<MapEntry>& map = k < first_native ? ec_map : regular;
    for (const std::string& s : members[k].defines)
      map.push_back({s, static_cast<uint16_t>(kSpecialMembers + k + 1)});
  }

  // The long-names member: the DLL's name, when it does not fit a header.
  const bool long_name = dll.size() > kShortName;
  const std::string member_name = long_name ? "/0" : dll + "/";
  const size_t long_names_size = long_name ? padded(dll.size() + 1) : 0;

  const size_t member_count = kSpecialMembers + members.size();
  const size_t first_size = padded(4 + 4 * regular.size() + names_size(regular));
  const size_t second_size =
      padded(4 + 4 * member_count + 4 + 2 * regular.size() + names_size(regular));
  const size_t ec_size = padded(4 + 2 * ec_map.size() + names_size(ec_map));
  size_t offset = 8 + kHeaderSize + first_size + kHeaderSize + second_size;
  if (long_name) offset += kHeaderSize + long_names_size;
  offset += kHeaderSize + ec_size;
  std::vector<uint32_t> member_at;
  member_at.reserve(member_count);
  std::vector<size_t> sizes;
  for (const std::string& s : special) sizes.push_back(s.size());
  for (const Member& m : members) sizes.push_back(m.size(dll));
  for (size_t size : sizes) {
    member_at.push_back(static_cast<uint32_t>(offset));
    offset += kHeaderSize + padded(size);
  }

  out->append("!<arch>\n");

  header(out, "/", "0", "0", first_size);
  out->u32_be(static_cast<uint32_t>(regular.size()));
  for (const MapEntry& e : regular) out->u32_be(member_at[e.member - 1]);
  for (const MapEntry& e : regular) out->cstr(e.name);
  pad_to(out, 4 + 4 * regular.size() + names_size(regular), first_size);

  const std::vector<MapEntry> regular_sorted = sorted(regular);
  header(out, "/", "0", "0", second_size);
  out->u32(static_cast<uint32_t>(member_count));
  for (uint32_t at : member_at) out->u32(at);
  out->u32(static_cast<uint32_t>(regular_sorted.size()));
  for (const MapEntry& e : regular_sorted) out->u16(e.member);
  for (const MapEntry& e : regular_sorted) out->cstr(e.name);
  pad_to(out, 4 + 4 * member_count + 4 + 2 * regular.size() + names_size(regular), second_size);

  if (long_name) {
    header(out, "//", "", "", long_names_size);
    out->cstr(dll);
    if ((dll.size() + 1) & 1) out->u8('\n');
  }

  const std::vector<MapEntry> ec_sorted = sorted(ec_map);
  header(out, "/<ECSYMBOLS>/", "0", "0", ec_size);
  out->u32(static_cast<uint32_t>(ec_sorted.size()));
  for (const MapEntry& e : ec_sorted) out->u16(e.member);
  for (const MapEntry& e : ec_sorted) out->cstr(e.name);
  pad_to(out, 4 + 2 * ec_map.size() + names_size(ec_map), ec_size);

  for (size_t k = 0; k < member_count; ++k) {
    header(out, member_name, "0", "644", sizes[k]);
    if (k < kSpecialMembers) {
      out->append(special[k]);
    } else {
      write_member(members[k - kSpecialMembers], dll, out);
    }
    if (sizes[k] & 1) out->u8('\n');
  }
}

}  // namespace librarian
