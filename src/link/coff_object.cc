/*
 * Serializes a CoffObject into COFF object-file bytes. layout_of first fixes every section's data,
 * relocation and long-name offsets, so the file and section headers can be written before the
 * parts they point at. Data and relocations then follow section by section, then the symbol table
 * and the string table. Long names get string-table offsets in the order they are later written,
 * section names before symbol names, and coff_object_size repeats that arithmetic so a caller
 * learns the size without producing bytes. A section with 0xffff or more relocations has its
 * header count capped, and an extra leading record carries the true count.
 */
#include "coff_object.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "bytes.h"

namespace librarian {

namespace {

constexpr size_t kSymbolSize = 18;
constexpr uint32_t kMaxRelocationCount = 0xffff;

}  // namespace

size_t relocation_entries(size_t relocations) {
  // The overflow form adds one leading record that holds the count, so 70000 relocations take
  // 70001 entries.
  return relocations >= kMaxRelocationCount ? relocations + 1 : relocations;
}

void write_file_header(uint16_t machine, uint16_t sections, size_t symbols_at, size_t symbols,
                       uint16_t characteristics, Bytes* out) {
  char h[kCoffFileHeaderSize];
  store_u16(h, machine);
  store_u16(h + 2, sections);
  store_u32(h + 4, 0);  // TimeDateStamp
  store_u32(h + 8, static_cast<uint32_t>(symbols_at));
  store_u32(h + 12, static_cast<uint32_t>(symbols));
  store_u16(h + 16, 0);  // SizeOfOptionalHeader
  store_u16(h + 18, characteristics);
  out->append(h, sizeof h);
}

void write_section_header(std::string_view name_field, uint32_t characteristics, size_t data_size,
                          size_t data_at, size_t relocations, size_t relocations_at, Bytes* out) {
  // The flag tells readers that the real count is in the first relocation record.
  if (relocations >= kMaxRelocationCount) characteristics |= kScnRelocOverflow;
  out->fixed(name_field, 8);
  char h[kCoffSectionHeaderSize - 8];
  store_u32(h, 0);  // VirtualSize
  store_u32(h + 4, 0);  // VirtualAddress
  store_u32(h + 8, static_cast<uint32_t>(data_size));
  // Pointers are 0 when there is nothing to point at.
  store_u32(h + 12, data_size ? static_cast<uint32_t>(data_at) : 0);
  store_u32(h + 16, relocations ? static_cast<uint32_t>(relocations_at) : 0);
  store_u32(h + 20, 0);  // PointerToLinenumbers
  store_u16(h + 24, static_cast<uint16_t>(std::min<size_t>(relocations, kMaxRelocationCount)));
  store_u16(h + 26, 0);  // NumberOfLinenumbers
  store_u32(h + 28, characteristics);
  out->append(h, sizeof h);
}

void write_relocation_count(size_t relocations, Bytes* out) {
  if (relocations < kMaxRelocationCount) return;
  // The count stored includes this record itself, hence the +1.
  write_relocation({static_cast<uint32_t>(relocations + 1), 0, 0}, out);
}

void write_relocation(const Relocation& r, Bytes* out) {
  char record[kCoffRelocationSize];
  store_u32(record, r.offset);
  store_u32(record + 4, r.symbol);
  store_u16(record + 8, r.type);
  out->append(record, sizeof record);
}

void write_symbol(const CoffSymbol& sym, uint32_t* strings_size, Bytes* out) {
  char record[kSymbolSize] = {};
  if (sym.name.size() <= 8) {
    std::memcpy(record, sym.name.data(), sym.name.size());  // NUL-padded
  } else {
    // Offsets count from the start of the string table, whose own 4-byte size field is already in
    // strings_size.
    store_u32(record + 4, *strings_size);  // after four zero bytes
    *strings_size += static_cast<uint32_t>(sym.name.size() + 1);
  }
  store_u32(record + 8, sym.value);
  store_u16(record + 12, static_cast<uint16_t>(sym.section));
  // Type 0 at 14
  record[16] = static_cast<char>(sym.storage_class);
  // NumberOfAuxSymbols 0 at 17
  out->append(record, sizeof record);
}

namespace {

// Where an object's parts go: the raw data of each section, then its
// relocations, in section order, then the symbols and the string table.
// The string table holds the long section names first, then the long symbol
// names; a section header names its string as "/offset".
struct Layout {
  std::vector<uint32_t> data_at, relocs_at, section_name_at;
  size_t symbols_at = 0;
  // Begins at 4 because the string table opens with its total size, and that field is included in
  // the size.
  uint32_t strings_size = 4;  // the long section names' part
};

Layout layout_of(const CoffObject& object) {
  Layout l;
  // No optional header is written, so section data follows the section headers directly.
  size_t offset = kCoffFileHeaderSize + kCoffSectionHeaderSize * object.sections.size();
  l.section_name_at.assign(object.sections.size(), 0);
  l.data_at.reserve(object.sections.size());
  l.relocs_at.reserve(object.sections.size());
  for (size_t i = 0; i < object.sections.size(); ++i) {
    const CoffSection& s = object.sections[i];
    l.data_at.push_back(static_cast<uint32_t>(offset));
    offset += s.data.size();
    l.relocs_at.push_back(static_cast<uint32_t>(offset));
    offset += relocation_entries(s.relocations.size()) * kCoffRelocationSize;
    if (s.name.size() <= 8) continue;
    l.section_name_at[i] = l.strings_size;
    l.strings_size += static_cast<uint32_t>(s.name.size() + 1);
  }
  l.symbols_at = offset;
  return l;
}

}  // namespace

size_t coff_object_size(const CoffObject& object) {
  const Layout l = layout_of(object);
  size_t strings_size = l.strings_size;
  for (const CoffSymbol& sym : object.symbols) {
    if (sym.name.size() > 8) strings_size += sym.name.size() + 1;
  }
  // Must match write_coff_object byte for byte: the layout, 18 bytes per symbol, then every long
  // name with its NUL.
  return l.symbols_at + kSymbolSize * object.symbols.size() + strings_size;
}

void write_coff_object(const CoffObject& object, Bytes* out) {
  const Layout l = layout_of(object);
  // Symbol-name offsets continue after the long section names, matching the write order below.
  uint32_t strings_size = l.strings_size;
  write_file_header(object.machine, static_cast<uint16_t>(object.sections.size()), l.symbols_at,
                    object.symbols.size(), object.characteristics, out);
  for (size_t i = 0; i < object.sections.size(); ++i) {
    const CoffSection& s = object.sections[i];
    char field[16];
    std::string_view name = s.name;
    // A long section name becomes "/offset", for example "/4" for the first one.
    if (s.name.size() > 8) name = std::string_view(field, std::snprintf(field, sizeof field, "/%u", l.section_name_at[i]));
    write_section_header(name, s.characteristics, s.data.size(), l.data_at[i], s.relocations.size(),
                         l.relocs_at[i], out);
  }
  for (const CoffSection& s : object.sections) {
    out->append(s.data);
    write_relocation_count(s.relocations.size(), out);
    for (const Relocation& r : s.relocations) write_relocation(r, out);
  }
  // Names longer than 8 bytes go to the string table after the symbols.
  for (const CoffSymbol& sym : object.symbols) write_symbol(sym, &strings_size, out);
  // The size written includes these 4 bytes, as the offsets above assume.
  out->u32(strings_size);
  for (const CoffSection& s : object.sections) {
    if (s.name.size() > 8) out->cstr(s.name);
  }
  for (const CoffSymbol& sym : object.symbols) {
    if (sym.name.size() > 8) out->cstr(sym.name);
  }
}

std::string coff_object_bytes(const CoffObject& object) {
  Bytes out;
  write_coff_object(object, &out);
  // take() returns only the bytes stored, since no file is attached.
  return out.take();
}

}  // namespace librarian
