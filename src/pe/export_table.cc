/*
 * Reads an export directory into an ExportTable and checks, before any walk, that the DLL name,
 * the three tables and each walked name and forwarding text lie inside the file; the result is the
 * first damage found. read_export_table fills the fields and resets the zero-byte cache, then
 * check_export_table runs the checks in a fixed order. string_in_file shares that cache across all
 * strings of one table, so bytes under overlapping names are scanned once. damage_reason turns a
 * result into words.
 */
#include "pe/export_table.h"

#include <algorithm>
#include <cstring>

#include "vortane/vortane.h"

namespace pe {

namespace {

// The count is widened to 64 bits before multiplying, so 0x40000000 entries of 4 bytes ask for
// 0x100000000 bytes instead of wrapping to 0. An empty table passes without its RVA being looked
// at.
bool table_in_file(const ExportTable& t, uint32_t rva, uint32_t count, uint32_t width) {
  return count == 0 || t.view->contains(t.offset_of(rva), uint64_t{count} * width);
}

}  // namespace

bool ExportTable::string_in_file(uint32_t rva) const {
  const uint64_t at = offset_of(rva);
  // Example: in a file of 100 bytes, a string at 10 whose zero is at 20 sets terminated_below to
  // 21, and a later string at 15 then passes with no search.
  if (at < terminated_below) return true;
  // The search stops at unterminated_from, since past it there is known to be no zero byte.
  const uint64_t end = std::min<uint64_t>(view->size(), unterminated_from);
  if (at >= end) return false;
  // Below `end` nothing has been searched yet; from `end` on there is no zero.
  const uint8_t* bytes = view->bytes(at, end - at);
  const void* zero = std::memchr(bytes, 0, static_cast<size_t>(end - at));
  // No zero from `at` to `end`, and none past `end` either, so every string from `at` on is
  // unterminated and the known-unterminated region grows down to `at`.
  if (zero == nullptr) {
    unterminated_from = at;
    return false;
  }
  // One past the zero found: any string starting below this reaches that zero or an earlier one.
  terminated_below = at + static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - bytes) + 1;
  return true;
}

void ExportTable::string_at(uint32_t rva, const char** text, size_t* length) const {
  // When c_string fails, callers get an empty string of length 0 rather than outputs left as they
  // were.
  if (!view->c_string(offset_of(rva), text, length)) {
    *text = "";
    *length = 0;
  }
}

const char* damage_reason(ExportDamage damage) {
  switch (damage) {
    case ExportDamage::kNone: return "none";
    case ExportDamage::kDirectoryOutsideFile: return "export directory outside the file";
    case ExportDamage::kDllNameOutsideFile: return "stored DLL name outside the file";
    case ExportDamage::kDllNameUnterminated: return "stored DLL name runs to the end of the file";
    case ExportDamage::kAddressTableOutsideFile: return "export address table outside the file";
    case ExportDamage::kNamePointerTableOutsideFile: return "name pointer table outside the file";
    case ExportDamage::kOrdinalTableOutsideFile: return "ordinal table outside the file";
    case ExportDamage::kOrdinalBeyondAddressTable:
      return "ordinal table entry not below NumberOfFunctions";
    case ExportDamage::kExportNameOutsideFile: return "export name outside the file";
    case ExportDamage::kExportNameUnterminated: return "export name runs to the end of the file";
    case ExportDamage::kForwardingTextOutsideFile: return "forwarding text outside the file";
    case ExportDamage::kForwardingTextUnterminated:
      return "forwarding text runs to the end of the file";
    case ExportDamage::kNamesLargerThanFile: return "names and forwarding texts larger than the file";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

namespace {

// Why the string at `rva` does not end inside the file: it starts outside
// it, or no zero byte follows before the end.
ExportDamage string_damage(const ExportTable& t, uint32_t rva, ExportDamage outside,
                           ExportDamage unterminated) {
  // An offset at or past the end means the string starts outside; any other failure of
  // string_in_file means no zero byte follows it.
  return t.offset_of(rva) >= t.view->size() ? outside : unterminated;
}

ExportDamage check_export_table(const ExportTable& t) {
  // The stored DLL name is checked first, so its damage is the one reported even when the tables
  // are also bad.
  if (!t.string_in_file(t.name))
    return string_damage(t, t.name, ExportDamage::kDllNameOutsideFile,
                         ExportDamage::kDllNameUnterminated);
  if (!table_in_file(t, t.address_of_functions, t.number_of_functions, 4))
    return ExportDamage::kAddressTableOutsideFile;
  if (!table_in_file(t, t.address_of_names, t.number_of_names, 4))
    return ExportDamage::kNamePointerTableOutsideFile;
  if (!table_in_file(t, t.address_of_name_ordinals, t.number_of_names, 2))
    return ExportDamage::kOrdinalTableOutsideFile;
  // What the walk prints and writes for the names, added up, fits in the
  // file that holds them: a table of many names that share one long string
  // would make the listing and the .def far larger than the file, at a cost
  // far above its size. Counting stops once the file's size is passed.
  uint64_t budget = t.view->size();
  auto spend = [&](uint32_t rva) {
    const char* text = nullptr;
    size_t length = 0;
    t.string_at(rva, &text, &length);
    // Each string costs its length plus one for the terminator, tested before subtracting so the
    // unsigned budget never wraps. Example: a 1000-byte file whose names all share one 9-byte
    // string passes 100 names and fails on the 101st.
    if (length + 1 > budget) return false;
    budget -= length + 1;
    return true;
  };
  for (uint32_t i = 0; i < t.number_of_names; ++i) {
    uint32_t k = t.ordinal_index(i);
    // Checked before the name, so entry(k) below reads only inside the export address table, whose
    // extent was checked above.
    if (k >= t.number_of_functions) return ExportDamage::kOrdinalBeyondAddressTable;
    uint32_t name = t.name_rva(i);
    if (!t.string_in_file(name))
      return string_damage(t, name, ExportDamage::kExportNameOutsideFile,
                           ExportDamage::kExportNameUnterminated);
    if (!spend(name)) return ExportDamage::kNamesLargerThanFile;
    uint32_t e = t.entry(k);
    // Only entries in the forwarder range point at text; other entries cost nothing and are not
    // read further.
    if (!t.is_forwarder(e)) continue;
    if (!t.string_in_file(e))
      return string_damage(t, e, ExportDamage::kForwardingTextOutsideFile,
                           ExportDamage::kForwardingTextUnterminated);
    if (!spend(e)) return ExportDamage::kNamesLargerThanFile;
  }
  return ExportDamage::kNone;
}

}  // namespace

ExportDamage read_export_table(const ImageView& view, uint32_t directory,
                               const Section& holding_section, uint32_t export_entry_rva,
                               ExportTable* t) {
  // The view and section are stored before the directory check, so they are set even when
  // kDirectoryOutsideFile is returned.
  t->view = &view;
  t->holding = holding_section;
  uint32_t start = holding_section.virtual_address;
  t->section_end = start + holding_section.virtual_size - 1;
  // Example: a section at 0x3000 with virtual size 0x800 ends at 0x37FF; an export entry at 0x3200
  // makes 0x3200 to 0x37FF the forwarder range, while an entry outside the section falls back to
  // 0x3000.
  t->lower_bound = (start <= export_entry_rva && export_entry_rva <= t->section_end)
                       ? export_entry_rva
                       : start;
  if (!view.contains(directory, kExportDirectorySize)) return ExportDamage::kDirectoryOutsideFile;
  t->characteristics = view.u32(directory + kExpOffsetCharacteristics);
  t->time_date_stamp = view.u32(directory + kExpOffsetTimeDateStamp);
  t->major_version = view.u16(directory + kExpOffsetMajorVersion);
  t->minor_version = view.u16(directory + kExpOffsetMinorVersion);
  t->name = view.u32(directory + kExpOffsetName);
  t->base = view.u32(directory + kExpOffsetBase);
  t->number_of_functions = view.u32(directory + kExpOffsetNumberOfFunctions);
  t->number_of_names = view.u32(directory + kExpOffsetNumberOfNames);
  t->address_of_functions = view.u32(directory + kExpOffsetAddressOfFunctions);
  t->address_of_names = view.u32(directory + kExpOffsetAddressOfNames);
  t->address_of_name_ordinals = view.u32(directory + kExpOffsetAddressOfNameOrdinals);
  // The zero-byte cache starts empty for each read, so what an earlier use of the same ExportTable
  // learnt is not carried over.
  t->terminated_below = 0;
  t->unterminated_from = UINT64_MAX;
  return check_export_table(*t);
}

}  // namespace pe
