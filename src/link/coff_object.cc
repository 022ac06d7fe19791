#include "coff_object.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "bytes.h"

namespace librarian {

namespace {

constexpr size_t kSymbolSize = 18;
constexpr uint32_t kMaxRelocationCount = 0xffff;

}  // namespace

size_t relocation_entries(size_t relocations) {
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
  if (relocations >= kMaxRelocationCount) characteristics |= kScnRelocOverflow;
  out->fixed(name_field, 8);
  char h[kCoffSectionHeaderSize - 8];
  store_u32(h, 0);  // VirtualSize
  store_u32(h + 4, 0);  // VirtualAddress
  store_u32(h + 8, static_cast<uint32_t>(data_size));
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

void write_coff_object(const CoffObject& object, Bytes* out) {
  // Raw data of each section, then its relocations, in section order.
  size_t offset = kCoffFileHeaderSize + kCoffSectionHeaderSize * object.sections.size();
  std::vector<uint32_t> data_at, relocs_at;
  for (const CoffSection& s : object.sections) {
    data_at.push_back(static_cast<uint32_t>(offset));
    offset += s.data.size();
    relocs_at.push_back(static_cast<uint32_t>(offset));
    offset += relocation_entries(s.relocations.size()) * kCoffRelocationSize;
  }
  size_t symbols_at = offset;

  // The string table holds the long section names first, then the long
  // symbol names; a section header names its string as "/offset".
  uint32_t strings_size = 4;
  std::vector<uint32_t> section_name_at(object.sections.size(), 0);
  for (size_t i = 0; i < object.sections.size(); ++i) {
    const std::string& name = object.sections[i].name;
    if (name.size() <= 8) continue;
    section_name_at[i] = strings_size;
    strings_size += static_cast<uint32_t>(name.size() + 1);
  }

  write_file_header(object.machine, static_cast<uint16_t>(object.sections.size()), symbols_at,
                    object.symbols.size(), object.characteristics, out);
  for (size_t i = 0; i < object.sections.size(); ++i) {
    const CoffSection& s = object.sections[i];
    const std::string name = s.name.size() <= 8 ? s.name : "/" + std::to_string(section_name_at[i]);
    write_section_header(name, s.characteristics, s.data.size(), data_at[i], s.relocations.size(),
                         relocs_at[i], out);
  }
  for (const CoffSection& s : object.sections) {
    out->append(s.data);
    write_relocation_count(s.relocations.size(), out);
    for (const Relocation& r : s.relocations) write_relocation(r, out);
  }
  // Names longer than 8 bytes go to the string table after the symbols.
  for (const CoffSymbol& sym : object.symbols) write_symbol(sym, &strings_size, out);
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
  return out.take();
}

}  // namespace librarian
