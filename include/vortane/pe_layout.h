// Where an image's own headers put the section table and the export entry.
// Shared by the export directory location and the export walk (whose
// forwarder range starts at the export entry's RVA), so that both read the
// same places: PE32+ images have their data directory 16 bytes further on,
// and the section table follows the optional header, whatever its size.
#ifndef VORTANE_PE_LAYOUT_H
#define VORTANE_PE_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "vortane/image_view.h"
#include "vortane/vortane.h"

namespace pe {

// File offset of the NT header. The signature checks have made sure that
// its first kNtHeaderProbeSize bytes lie inside the file.
inline uint32_t nt_header(const ImageView& view) { return view.u32(kOffsetLfanew); }

// One section header, typed. Its memory range is [VirtualAddress,
// VirtualAddress + VirtualSize), the end a 32-bit sum, so a section whose
// VirtualSize is 0 holds no RVA.
struct Section {
  uint64_t header = 0;  // file offset of the 40-byte header
  uint32_t virtual_size = 0;
  uint32_t virtual_address = 0;
  uint32_t size_of_raw_data = 0;
  uint32_t pointer_to_raw_data = 0;
  uint32_t characteristics = 0;

  bool holds(uint32_t rva) const {
    uint32_t end = virtual_address + virtual_size;
    return virtual_address <= rva && rva < end;
  }
  // The one rule that turns an RVA into a file offset: through this
  // section's header, in 32-bit arithmetic. Whether the place lies in the
  // section's raw data or in the file is the caller's to check.
  uint32_t file_offset(uint32_t rva) const { return rva - virtual_address + pointer_to_raw_data; }
  // True when the `length` bytes at `rva` lie in the section's memory range
  // and in the part of it that the file holds.
  bool raw_holds(uint32_t rva, uint32_t length) const {
    if (!holds(rva)) return false;
    uint64_t into = rva - virtual_address;
    uint64_t raw = size_of_raw_data < virtual_size ? size_of_raw_data : virtual_size;
    return into + length <= raw;
  }
  // Code: IMAGE_SCN_MEM_EXECUTE or IMAGE_SCN_CNT_CODE.
  bool executable() const { return (characteristics & (kScnMemExecute | kScnCntCode)) != 0; }
};

// The header at file offset `header`, which the caller knows lies inside
// the file.
inline Section read_section(const ImageView& view, uint64_t header) {
  Section s;
  s.header = header;
  s.virtual_size = view.u32(header + kOffsetSectionVirtualSize);
  s.virtual_address = view.u32(header + kOffsetSectionVirtualAddress);
  s.size_of_raw_data = view.u32(header + kOffsetSectionSizeOfRawData);
  s.pointer_to_raw_data = view.u32(header + kOffsetSectionPointerToRawData);
  s.characteristics = view.u32(header + kOffsetSectionCharacteristics);
  return s;
}

// The file offset of the `length` bytes at `rva` through `s`, a section
// that holds `rva`: false when they do not lie in its raw data and in the
// file.
inline bool place_in_section(const ImageView& view, const Section& s, uint32_t rva,
                             uint32_t length, uint64_t* out) {
  if (!s.raw_holds(rva, length)) return false;
  uint64_t at_offset = uint64_t{s.pointer_to_raw_data} + (rva - s.virtual_address);
  if (!view.contains(at_offset, length)) return false;
  *out = at_offset;
  return true;
}

// The zero-terminated string at file offset `at`, into *out.
inline bool string_at_offset(const ImageView& view, uint64_t at, std::string* out) {
  const char* text = nullptr;
  size_t length = 0;
  if (!view.c_string(at, &text, &length)) return false;
  out->assign(text, length);
  return true;
}

// The section headers that lie wholly inside the file, from the first:
// headers past the end of the file count as absent.
struct SectionTable {
  const ImageView* view = nullptr;
  uint64_t offset = 0;  // file offset of section header 0
  uint32_t count = 0;   // NumberOfSections, cut to what the file holds

  uint64_t header(uint32_t i) const { return offset + uint64_t{kSectionHeaderSize} * i; }
  Section at(uint32_t i) const { return read_section(*view, header(i)); }

  // The first section, in table order, that holds `rva`.
  bool find(uint32_t rva, Section* out) const {
    for (uint32_t i = 0; i < count; ++i) {
      Section s = at(i);
      if (s.holds(rva)) {
        *out = s;
        return true;
      }
    }
    return false;
  }

  // The file offset of the `length` bytes at `rva`: through the first
  // section that holds `rva`, when they lie in its raw data and in the file.
  bool place(uint32_t rva, uint32_t length, uint64_t* out, Section* section = nullptr) const {
    Section s;
    if (!find(rva, &s) || !place_in_section(*view, s, rva, length, out)) return false;
    if (section) *section = s;
    return true;
  }

  // The zero-terminated string at `rva`, through the section that holds it;
  // false when it does not start in the section's raw data or does not end
  // inside the file.
  bool string_at(uint32_t rva, std::string* out) const {
    uint64_t at = 0;
    return place(rva, 1, &at) && string_at_offset(*view, at, out);
  }
};

inline SectionTable section_table(const ImageView& view, uint32_t nt) {
  SectionTable table;
  table.view = &view;
  table.offset = uint64_t{nt} + kOffsetOptionalHeader + view.u16(nt + kOffsetSizeOfOptionalHeader);
  uint32_t declared = view.u16(nt + kOffsetNumberOfSections);
  uint64_t room = table.offset < view.size() ? (view.size() - table.offset) / kSectionHeaderSize : 0;
  table.count = room < declared ? static_cast<uint32_t>(room) : declared;
  return table;
}

// The RVA in the data directory's export entry, read at the place the
// optional header's Magic gives (PE32+ or PE32); 0 when the image has no
// export entry: NumberOfRvaAndSizes is 0, or the entry does not lie inside
// the optional header.
inline uint32_t export_entry_rva(const ImageView& view, uint32_t nt) {
  uint64_t optional = uint64_t{nt} + kOffsetOptionalHeader;
  uint32_t size_of_optional_header = view.u16(nt + kOffsetSizeOfOptionalHeader);
  uint16_t magic = 0;
  if (size_of_optional_header < 2 || !view.read_u16(optional, &magic)) return 0;
  bool plus = magic == kMagicPe32Plus;
  uint32_t count_at = plus ? kOptOffsetNumberOfRvaAndSizesPe32Plus : kOptOffsetNumberOfRvaAndSizesPe32;
  uint32_t entry_at = plus ? kOptOffsetExportEntryPe32Plus : kOptOffsetExportEntryPe32;
  if (entry_at + kDataDirectoryEntrySize > size_of_optional_header) return 0;
  uint32_t count = 0, rva = 0;
  if (!view.read_u32(optional + count_at, &count) || count == 0) return 0;
  if (!view.read_u32(optional + entry_at, &rva)) return 0;
  return rva;
}

// Entry `index` of the data directory, read at the place the optional
// header's Magic gives: false when the image has no such entry (fewer
// entries, or the entry not inside the optional header or the file).
inline bool data_directory(const ImageView& view, uint32_t nt, uint32_t index, uint32_t* rva,
                           uint32_t* size) {
  uint64_t optional = uint64_t{nt} + kOffsetOptionalHeader;
  uint32_t size_of_optional_header = view.u16(nt + kOffsetSizeOfOptionalHeader);
  uint16_t magic = 0;
  if (size_of_optional_header < 2 || !view.read_u16(optional, &magic)) return false;
  bool plus = magic == kMagicPe32Plus;
  uint32_t count_at = plus ? kOptOffsetNumberOfRvaAndSizesPe32Plus : kOptOffsetNumberOfRvaAndSizesPe32;
  uint32_t entry_at = (plus ? kOptOffsetExportEntryPe32Plus : kOptOffsetExportEntryPe32) +
                      kDataDirectoryEntrySize * index;
  if (entry_at + kDataDirectoryEntrySize > size_of_optional_header) return false;
  uint32_t count = 0;
  if (!view.read_u32(optional + count_at, &count) || count <= index) return false;
  return view.read_u32(optional + entry_at, rva) && view.read_u32(optional + entry_at + 4, size);
}

}  // namespace pe

#endif  // VORTANE_PE_LAYOUT_H
