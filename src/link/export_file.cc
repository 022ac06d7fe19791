#include "export_file.h"

#include <string_view>
#include <vector>

#include "bytes.h"
#include "coff_object.h"
#include "import_naming.h"
#include "name_index.h"

namespace librarian {

namespace {

constexpr uint32_t kDirectorySize = 40;
constexpr uint32_t kEdataSymbol = 0;  // the section symbol; image-relative targets inside .edata
constexpr uint32_t kFeatSafeSeh = 1;
constexpr int16_t kSectionAbsolute = -1;  // IMAGE_SYM_ABSOLUTE
constexpr int32_t kHole = -1;             // an ordinal no export has

// What stands at an ordinal of the address table.
enum Slot : uint8_t { kEmpty, kForwarder, kSymbol };

}  // namespace

// The object is written front to back as it is worked out, never held
// whole: at tens of thousands of exports its section, relocations and
// symbols are megabytes that would be touched once.
void write_export_file(const ModuleDefinition& def, const ExportTable& table,
                       const Machine& machine, Bytes* out) {
  const std::vector<Export>& exports = def.exports;
  const uint32_t named = static_cast<uint32_t>(table.sorted.size());
  const uint32_t functions_at = kDirectorySize;
  const uint32_t names_at = functions_at + 4 * table.count;
  const uint32_t ordinals_at = names_at + 4 * named;
  uint32_t strings_at = ordinals_at + 2 * named;
  strings_at += strings_at & 1;

  // Strings: the DLL name, the export names in sorted order, forwarding
  // texts. One pass over the entries gathers what the passes after it need
  // of them, so that those read small arrays by ordinal rather than the
  // entries again: which entry holds an ordinal and what stands there, the
  // strings' sizes, where each forwarding text goes.
  const uint32_t dll_name_at = strings_at;
  const uint32_t export_names_at = dll_name_at + static_cast<uint32_t>(def.dll_name.size() + 1);
  std::vector<int32_t> by_ordinal(table.count, kHole);
  std::vector<uint8_t> slot(table.count, kEmpty);
  size_t held = 0;
  uint32_t names_size = 0, forwards_size = 0;
  std::vector<uint32_t> forward_at;  // per entry, where there are forwarders: from the first forwarding text
  // (and, for the symbols below, the size of the names made with a prefix,
  // and whether names may repeat: an internal name or a prefix says so)
  size_t symbol_names_size = 0;
  bool may_repeat = false;
  for (size_t i = 0; i < exports.size(); ++i) {
    const Export& e = exports[i];
    if (!e.forward) {
      const std::string_view internal = e.internal.empty() ? e.name : e.internal;
      const std::string_view prefix = import_symbol_prefix(internal, machine);
      symbol_names_size += prefix.empty() ? 0 : prefix.size() + internal.size();
      may_repeat |= !e.internal.empty() || !prefix.empty();
    }
    if (table.holder[i] != i) continue;
    const uint32_t k = table.ordinal[i] - table.base;
    held += slot[k] == kEmpty;
    by_ordinal[k] = static_cast<int32_t>(i);
    slot[k] = e.forward ? kForwarder : kSymbol;
    if (!e.noname) names_size += static_cast<uint32_t>(e.exported().size() + 1);
    if (e.forward) {
      if (forward_at.empty()) forward_at.resize(exports.size());
      forward_at[i] = forwards_size;
      forwards_size += static_cast<uint32_t>(e.internal.size() + 1);
    }
  }
  const uint32_t forwards_at = export_names_at + names_size;
  const uint32_t strings_end = forwards_at + forwards_size;
  const uint32_t data_size = (strings_end + 3) & ~3u;

  // The symbols: .edata's, @feat.00 on x86 (the object declares that it is
  // safe for /SAFESEH images: it holds no code, and linkers refuse objects
  // without the mark there), then one undefined symbol per distinct
  // internal name, in ordinal order. A name without a prefix is the .def's
  // own text; those with one stand in one buffer, sized up front so that
  // the views into it stay valid. Where every symbol is an export's own
  // name as it stands, the names are distinct already (the parser saw to
  // that), each export has one of its own, and nothing need be kept.
  const uint32_t first_external = machine.c_underscore ? 2 : 1;
  auto internal_of = [&](int32_t i) {
    const Export& e = exports[static_cast<size_t>(i)];
    return e.internal.empty() ? e.name : e.internal;
  };
  std::string symbol_names;
  std::vector<std::string_view> externals;  // where names may repeat: each distinct one
  std::vector<uint32_t> symbol_at;          // ... and the symbol of each ordinal
  size_t external_count = 0;
  if (may_repeat) {
    symbol_names.reserve(symbol_names_size);
    symbol_at.assign(table.count, 0);
    NameIndex index;
    index.reserve(held);
    for (uint32_t k = 0; k < table.count; ++k) {
      if (slot[k] != kSymbol) continue;
      const std::string_view internal = internal_of(by_ordinal[k]);
      const std::string_view prefix = import_symbol_prefix(internal, machine);
      const size_t start = symbol_names.size();
      std::string_view name = internal;
      if (!prefix.empty()) {
        symbol_names += prefix;
        symbol_names += internal;
        name = std::string_view(symbol_names).substr(start);
      }
      const auto it = index.insert(name, first_external + static_cast<uint32_t>(externals.size()));
      if (it.second) {
        externals.push_back(name);
      } else {
        symbol_names.resize(start);  // an internal name already there
      }
      symbol_at[k] = it.first;
    }
    external_count = externals.size();
  } else {
    for (uint8_t what : slot) external_count += what == kSymbol;
  }

  // The file: header, the one section's header, its data, its relocations,
  // the symbols and their string table.
  const size_t relocations = (named ? 4 : 2) + held + named;
  const size_t data_at = kCoffFileHeaderSize + kCoffSectionHeaderSize;
  const size_t relocations_at = data_at + data_size;
  const size_t symbols_at = relocations_at + relocation_entries(relocations) * kCoffRelocationSize;
  write_file_header(machine.coff, 1, symbols_at, first_external + external_count,
                    machine.is64 ? 0 : kFile32BitMachine, out);
  write_section_header(".edata", kScnInitializedData | kScnRead | kScnAlign4, data_size, data_at, relocations,
                       relocations_at, out);

  char directory[kDirectorySize] = {};  // Characteristics, TimeDateStamp, versions: 0
  store_u32(directory + 12, dll_name_at);
  store_u32(directory + 16, table.base);
  store_u32(directory + 20, table.count);
  store_u32(directory + 24, named);
  store_u32(directory + 28, functions_at);
  store_u32(directory + 32, named ? names_at : 0);
  store_u32(directory + 36, named ? ordinals_at : 0);
  out->append(directory, sizeof directory);
  // The address table: forwarders point at their text; the others are 0,
  // filled in by their relocations; holes stay 0.
  put_numbers(out, table.count, 4, [&](char* to, size_t k) {
    store_u32(to, slot[k] == kForwarder ? forwards_at + forward_at[static_cast<size_t>(by_ordinal[k])] : 0);
  });
  uint32_t name_at = export_names_at;
  put_numbers(out, named, 4, [&](char* to, size_t j) {
    store_u32(to, name_at);
    name_at += static_cast<uint32_t>(exports[table.sorted[j]].exported().size() + 1);
  });
  put_numbers(out, named, 2, [&](char* to, size_t j) {
    store_u16(to, static_cast<uint16_t>(table.ordinal[table.sorted[j]] - table.base));
  });
  out->zeros(strings_at - (ordinals_at + 2 * named));
  out->cstr(def.dll_name);
  for (uint32_t i : table.sorted) out->cstr(exports[i].exported());
  for (size_t i = 0; !forward_at.empty() && i < exports.size(); ++i) {
    if (exports[i].forward && table.holder[i] == i) out->cstr(exports[i].internal);
  }
  out->zeros(data_size - strings_end);

  const uint16_t type = machine.addr32nb;
  write_relocation_count(relocations, out);
  write_relocation({12, kEdataSymbol, type}, out);
  write_relocation({28, kEdataSymbol, type}, out);
  if (named) {
    write_relocation({32, kEdataSymbol, type}, out);
    write_relocation({36, kEdataSymbol, type}, out);
  }
  uint32_t next_external = first_external;
  for (uint32_t k = 0; k < table.count; ++k) {
    if (slot[k] == kEmpty) continue;
    const uint32_t at = functions_at + 4 * k;
    if (slot[k] == kForwarder) {
      write_relocation({at, kEdataSymbol, type}, out);
    } else {
      write_relocation({at, may_repeat ? symbol_at[k] : next_external++, type}, out);
    }
  }
  for (uint32_t k = 0; k < named; ++k) write_relocation({names_at + 4 * k, kEdataSymbol, type}, out);

  // Each undefined symbol's name, in symbol order.
  auto for_each_external = [&](auto&& f) {
    if (may_repeat) {
      for (std::string_view name : externals) f(name);
      return;
    }
    for (uint32_t k = 0; k < table.count; ++k) {
      if (slot[k] == kSymbol) f(internal_of(by_ordinal[k]));
    }
  };
  uint32_t strings_size = 4;
  write_symbol({".edata", 0, 1, kClassStatic}, &strings_size, out);
  if (machine.c_underscore) write_symbol({"@feat.00", kFeatSafeSeh, kSectionAbsolute, kClassStatic}, &strings_size, out);
  for_each_external([&](std::string_view name) { write_symbol({name, 0, 0, kClassExternal}, &strings_size, out); });
  out->u32(strings_size);
  for_each_external([&](std::string_view name) {
    if (name.size() > 8) out->cstr(name);
  });
}

}  // namespace librarian
