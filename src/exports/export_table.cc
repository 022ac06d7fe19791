#include "exports/export_table.h"

#include <algorithm>
#include <cstring>

#include "vortane/vortane.h"

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool library_char_usable(unsigned char c) { return !is_control(c) && c != '"'; }

bool export_char_usable(unsigned char c) {
  return library_char_usable(c) && c != ' ' && c != '=' && c != ';';
}

bool table_in_file(const ExportTable& t, uint32_t rva, uint32_t count, uint32_t width) {
  return count == 0 || t.view->contains(t.offset_of(rva), uint64_t{count} * width);
}

}  // namespace

bool ExportTable::string_in_file(uint32_t rva) const {
  const uint64_t at = offset_of(rva);
  if (at < terminated_below) return true;
  const uint64_t end = std::min<uint64_t>(view->size(), unterminated_from);
  if (at >= end) return false;
  // Below `end` nothing has been searched yet; from `end` on there is no zero.
  const uint8_t* bytes = view->bytes(at, end - at);
  const void* zero = std::memchr(bytes, 0, static_cast<size_t>(end - at));
  if (zero == nullptr) {
    unterminated_from = at;
    return false;
  }
  terminated_below = at + static_cast<uint64_t>(static_cast<const uint8_t*>(zero) - bytes) + 1;
  return true;
}

void ExportTable::string_at(uint32_t rva, const char** text, size_t* length) const {
  if (!view->c_string(offset_of(rva), text, length)) {
    *text = "";
    *length = 0;
  }
}

bool read_export_table(const ImageView& view, uint32_t directory,
                       const pe::Section& holding_section, uint32_t export_entry_rva,
                       ExportTable* t) {
  t->view = &view;
  t->holding = holding_section;
  uint32_t start = holding_section.virtual_address;
  t->section_end = start + holding_section.virtual_size - 1;
  t->lower_bound = (start <= export_entry_rva && export_entry_rva <= t->section_end)
                       ? export_entry_rva
                       : start;
  if (!view.contains(directory, pe::kExportDirectorySize)) return false;
  t->characteristics = view.u32(directory + pe::kExpOffsetCharacteristics);
  t->time_date_stamp = view.u32(directory + pe::kExpOffsetTimeDateStamp);
  t->major_version = view.u16(directory + pe::kExpOffsetMajorVersion);
  t->minor_version = view.u16(directory + pe::kExpOffsetMinorVersion);
  t->name = view.u32(directory + pe::kExpOffsetName);
  t->base = view.u32(directory + pe::kExpOffsetBase);
  t->number_of_functions = view.u32(directory + pe::kExpOffsetNumberOfFunctions);
  t->number_of_names = view.u32(directory + pe::kExpOffsetNumberOfNames);
  t->address_of_functions = view.u32(directory + pe::kExpOffsetAddressOfFunctions);
  t->address_of_names = view.u32(directory + pe::kExpOffsetAddressOfNames);
  t->address_of_name_ordinals = view.u32(directory + pe::kExpOffsetAddressOfNameOrdinals);
  t->terminated_below = 0;
  t->unterminated_from = UINT64_MAX;
  return true;
}

bool export_table_intact(const ExportTable& t) {
  if (!t.string_in_file(t.name)) return false;
  if (!table_in_file(t, t.address_of_functions, t.number_of_functions, 4) ||
      !table_in_file(t, t.address_of_names, t.number_of_names, 4) ||
      !table_in_file(t, t.address_of_name_ordinals, t.number_of_names, 2))
    return false;
  // What the walk prints and writes for the names, added up, fits in the
  // file that holds them: a table of many names that share one long string
  // would make the listing and the .def far larger than the file, at a cost
  // far above its size. Counting stops once the file's size is passed.
  uint64_t budget = t.view->size();
  auto spend = [&](uint32_t rva) {
    const char* text = nullptr;
    size_t length = 0;
    t.string_at(rva, &text, &length);
    if (length + 1 > budget) return false;
    budget -= length + 1;
    return true;
  };
  for (uint32_t i = 0; i < t.number_of_names; ++i) {
    uint32_t k = t.ordinal_index(i);
    if (k >= t.number_of_functions) return false;
    if (!t.string_in_file(t.name_rva(i)) || !spend(t.name_rva(i))) return false;
    uint32_t e = t.entry(k);
    if (t.is_forwarder(e) && (!t.string_in_file(e) || !spend(e))) return false;
  }
  return true;
}

bool def_names_usable(const ExportTable& t, const char* library_name, size_t library_length) {
  for (size_t i = 0; i < library_length; ++i)
    if (!library_char_usable(static_cast<unsigned char>(library_name[i]))) return false;
  // Every name scanned here is written to the .def file right after, so this
  // costs no more than writing it.
  for (uint32_t i = 0; i < t.number_of_names; ++i) {
    const char* name = nullptr;
    size_t length = 0;
    t.string_at(t.name_rva(i), &name, &length);
    if (length == 0) return false;
    for (size_t j = 0; j < length; ++j)
      if (!export_char_usable(static_cast<unsigned char>(name[j]))) return false;
  }
  return true;
}
