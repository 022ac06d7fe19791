// The export directory and its three tables, read through the holding
// section, and the checks that decide, before anything is printed or
// written, whether they can be walked: a damaged table is refused with the
// reason why.
#ifndef VORTANE_PE_EXPORT_TABLE_H
#define VORTANE_PE_EXPORT_TABLE_H

#include <cstddef>
#include <cstdint>

#include "vortane/image_view.h"
#include "vortane/pe_layout.h"

namespace pe {

struct ExportTable {
  const ImageView* view = nullptr;

  // The directory's fields.
  uint32_t characteristics = 0;
  uint32_t time_date_stamp = 0;
  uint16_t major_version = 0;
  uint16_t minor_version = 0;
  uint32_t name = 0;  // RVA of the stored DLL name
  uint32_t base = 0;
  uint32_t number_of_functions = 0;
  uint32_t number_of_names = 0;
  uint32_t address_of_functions = 0;
  uint32_t address_of_names = 0;
  uint32_t address_of_name_ordinals = 0;

  // Every RVA of the export data is turned into a file offset through the
  // holding section; an export address table entry in [lower_bound,
  // section_end] is a forwarder.
  Section holding;
  uint32_t section_end = 0;
  uint32_t lower_bound = 0;

  // What is known of the file's zero bytes, learnt only from the places
  // strings start: a string that starts below `terminated_below` ends inside
  // the file (a zero byte was found at or after its start); one that starts
  // at or after `unterminated_from` does not. Each byte is searched at most
  // once however the names overlap, and the file's end is read only when a
  // string runs there.
  mutable uint64_t terminated_below = 0;
  mutable uint64_t unterminated_from = UINT64_MAX;

  uint32_t offset_of(uint32_t rva) const { return holding.file_offset(rva); }
  bool is_forwarder(uint32_t entry) const { return lower_bound <= entry && entry <= section_end; }
  bool string_in_file(uint32_t rva) const;

  // Name i of the name pointer table: its ordinal table entry, the export
  // address table entry that it selects, and the RVA of the name.
  uint16_t ordinal_index(uint32_t i) const {
    return view->u16(uint64_t{offset_of(address_of_name_ordinals)} + 2 * uint64_t{i});
  }
  uint32_t entry(uint32_t k) const {
    return view->u32(uint64_t{offset_of(address_of_functions)} + 4 * uint64_t{k});
  }
  uint32_t name_rva(uint32_t i) const {
    return view->u32(uint64_t{offset_of(address_of_names)} + 4 * uint64_t{i});
  }

  // The zero-terminated string at `rva`, which the checks below have found
  // to end inside the file.
  void string_at(uint32_t rva, const char** text, size_t* length) const;
};

// Why an export table cannot be walked; kNone when it can.
enum class ExportDamage {
  kNone,
  kDirectoryOutsideFile,
  kDllNameOutsideFile,
  kDllNameUnterminated,
  kAddressTableOutsideFile,
  kNamePointerTableOutsideFile,
  kOrdinalTableOutsideFile,
  kOrdinalBeyondAddressTable,
  kExportNameOutsideFile,
  kExportNameUnterminated,
  kForwardingTextOutsideFile,
  kForwardingTextUnterminated,
  kNamesLargerThanFile,
};

// The reason in words, for the trace: "name pointer table outside the file".
const char* damage_reason(ExportDamage damage);

// Reads the directory at file offset `directory`, with the holding section
// `holding_section` and the data directory's export entry RVA
// `export_entry_rva` (the forwarder range's lower bound when it lies in the
// section), and checks it whole: the directory, the tables, the stored DLL
// name and, for every name walked, the name and the forwarding text lie
// inside the file, and every ordinal table entry is below
// NumberOfFunctions. Tables with no entries are not looked at.
ExportDamage read_export_table(const ImageView& view, uint32_t directory,
                               const Section& holding_section, uint32_t export_entry_rva,
                               ExportTable* table);

}  // namespace pe

#endif  // VORTANE_PE_EXPORT_TABLE_H
