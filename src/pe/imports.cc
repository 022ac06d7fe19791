/*
 * Reads the import and delay-load import directories of an i386 image into a table that maps each
 * address-table slot RVA to the DLL and the name or ordinal it imports. Sections copies the
 * section table once, so each RVA is placed through the first section that holds it. A single
 * Reader is shared by both directories: it walks one DLL's lookup table, appends (slot, import)
 * pairs in read order and keeps one entry count for both directories. read_imports then sorts by
 * slot and drops repeats, so ImportSlots::at can binary search.
 */
#include "pe/imports.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace pe {

namespace {

// Cap on entries read across both directories together, so a table with no zero entry still ends.
constexpr uint32_t kMaxImportEntries = 1u << 20;
constexpr uint32_t kMaxDescriptors = 65536;

// The section table read once: each place an import needs is found as
// SectionTable finds it (through the first section that holds it), without
// reading the headers again for every entry.
class Sections {
 public:
  Sections(const ImageView& view, const SectionTable& table) : view_(view) {
    sections_.reserve(table.count);
    for (uint32_t i = 0; i < table.count; ++i) sections_.push_back(table.at(i));
  }

  // Only the first section that holds rva decides: if place_in_section fails there, no later
  // section is tried.
  bool place(uint32_t rva, uint32_t length, uint64_t* out) const {
    for (const Section& s : sections_)
      if (s.holds(rva)) return place_in_section(view_, s, rva, length, out);
    return false;
  }

  // Places one byte, then lets the view find the string's end from there.
  bool string_at(uint32_t rva, std::string_view* out) const {
    uint64_t at = 0;
    const char* text = nullptr;
    size_t length = 0;
    if (!place(rva, 1, &at) || !view_.c_string(at, &text, &length)) return false;
    *out = std::string_view(text, length);
    return true;
  }

 private:
  const ImageView& view_;
  std::vector<Section> sections_;
};

struct Reader {
  const ImageView& view;
  const Sections& sections;
  std::vector<std::pair<uint32_t, Import>>* imports;  // in the order read
  // Shared by every tables() call; an entry counts before it is read, including skipped ones.
  uint32_t entries = 0;

  // One DLL's lookup table (names or ordinals) and its address table.
  void tables(uint32_t name_rva, uint32_t lookup, uint32_t address_table, uint32_t bias) {
    std::string_view dll;
    if (!sections.string_at(name_rva, &dll)) return;
    for (uint32_t t = 0;; ++t) {
      uint64_t entry_at = 0;
      // Lookup entry t and address slot t share the index, so both advance by 4 bytes.
      if (++entries > kMaxImportEntries || !sections.place(lookup + 4 * t, 4, &entry_at)) return;
      uint32_t v = view.u32(entry_at);
      if (v == 0) return;
      Import import;
      import.dll = dll;
      // With the ordinal flag set, the entry keeps its low 16 bits as the ordinal and carries no
      // name.
      if (v & kImportByOrdinal32) {
        import.by_ordinal = true;
        import.ordinal = static_cast<uint16_t>(v);
      } else if (!sections.string_at(v - bias + 2, &import.name)) {
        continue;
      }
      imports->emplace_back(address_table + 4 * t, import);
    }
  }
};

}  // namespace

const Import* ImportSlots::at(uint32_t slot) const {
  auto it = std::lower_bound(
      slots_.begin(), slots_.end(), slot,
      [](const std::pair<uint32_t, Import>& s, uint32_t v) { return s.first < v; });
  // Relies on slots_ being sorted by slot with each slot once.
  return it != slots_.end() && it->first == slot ? &it->second : nullptr;
}

ImportSlots read_imports(const ImageView& view, const Headers& h) {
  ImportSlots result;
  std::vector<std::pair<uint32_t, Import>>& imports = result.slots_;
  if (!h.x86) return result;
  const Sections sections(view, h.sections);
  Reader reader{view, sections, &imports};
  uint32_t rva = 0, size = 0;
  if (data_directory(view, h.nt, kDirectoryImport, &rva, &size) && rva != 0) {
    for (uint32_t d = 0; d < kMaxDescriptors; ++d) {
      uint64_t at = 0;
      if (!sections.place(rva + d * kImportDescriptorSize, kImportDescriptorSize, &at)) break;
      uint32_t lookup = view.u32(at + kImpOffsetOriginalFirstThunk);
      uint32_t name_rva = view.u32(at + kImpOffsetName);
      uint32_t first_thunk = view.u32(at + kImpOffsetFirstThunk);
      if (name_rva == 0 && first_thunk == 0) break;
      // With no separate lookup table, names are read from the address table itself.
      reader.tables(name_rva, lookup != 0 ? lookup : first_thunk, first_thunk, 0);
    }
  }
  if (data_directory(view, h.nt, kDirectoryDelayImport, &rva, &size) && rva != 0) {
    for (uint32_t d = 0; d < kMaxDescriptors; ++d) {
      uint64_t at = 0;
      if (!sections.place(rva + d * kDelayDescriptorSize, kDelayDescriptorSize, &at)) break;
      // Attributes bit 0 clear: the fields are addresses, not RVAs.
      uint32_t bias = (view.u32(at) & 1) != 0 ? 0 : h.image_base;
      uint32_t name_rva = view.u32(at + kDelayOffsetName);
      uint32_t address_table = view.u32(at + kDelayOffsetAddressTable);
      uint32_t name_table = view.u32(at + kDelayOffsetNameTable);
      if (name_rva == 0 && address_table == 0) break;
      // For example, image_base 0x400000 and a name field of 0x402000 give RVA 0x2000.
      reader.tables(name_rva - bias, name_table - bias, address_table - bias, bias);
    }
  }
  // By slot; of a slot given twice, the first read stays.
  std::stable_sort(imports.begin(), imports.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The stable sort keeps read order within a slot, so the ordinary directory's entry wins over a
  // delay-load one.
  imports.erase(std::unique(imports.begin(), imports.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                imports.end());
  return result;
}

}  // namespace pe
