#include "coff_object.h"

#include <cstring>
#include <string>

#include "bytes.h"

namespace librarian {

namespace {

constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kRelocationSize = 10;
constexpr size_t kSymbolSize = 18;
constexpr uint32_t kMaxRelocationCount = 0xffff;

}  // namespace

void write_coff_object(const CoffObject& object, Bytes* out) {
  // Raw data of each section, then its relocations, in section order.
  size_t offset = kFileHeaderSize + kSectionHeaderSize * object.sections.size();
  std::vector<uint32_t> data_at, relocs_at;
  for (const CoffSection& s : object.sections) {
    data_at.push_back(static_cast<uint32_t>(offset));
    offset += s.data.size();
    relocs_at.push_back(static_cast<uint32_t>(offset));
    // More than 0xffff relocations: the count goes into an extra first entry.
    size_t n = s.relocations.size();
    if (n >= kMaxRelocationCount) ++n;
    offset += n * kRelocationSize;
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

  out->u16(object.machine);
  out->u16(static_cast<uint16_t>(object.sections.size()));
  out->u32(0);  // TimeDateStamp
  out->u32(static_cast<uint32_t>(symbols_at));
  out->u32(static_cast<uint32_t>(object.symbols.size()));
  out->u16(0);  // SizeOfOptionalHeader
  out->u16(object.characteristics);

  for (size_t i = 0; i < object.sections.size(); ++i) {
    const CoffSection& s = object.sections[i];
    size_t n = s.relocations.size();
    uint32_t characteristics = s.characteristics;
    if (n >= kMaxRelocationCount) characteristics |= kScnRelocOverflow;
    if (s.name.size() <= 8) {
      out->fixed(s.name, 8);
    } else {
      out->fixed("/" + std::to_string(section_name_at[i]), 8);
    }
    out->u32(0);  // VirtualSize
    out->u32(0);  // VirtualAddress
    out->u32(static_cast<uint32_t>(s.data.size()));
    out->u32(s.data.empty() ? 0 : data_at[i]);
    out->u32(n ? relocs_at[i] : 0);
    out->u32(0);  // PointerToLinenumbers
    out->u16(static_cast<uint16_t>(n >= kMaxRelocationCount ? kMaxRelocationCount : n));
    out->u16(0);  // NumberOfLinenumbers
    out->u32(characteristics);
  }
  for (const CoffSection& s : object.sections) {
    out->append(s.data);
    if (s.relocations.size() >= kMaxRelocationCount) {
      out->u32(static_cast<uint32_t>(s.relocations.size() + 1));
      out->u32(0);
      out->u16(0);
    }
    for (const Relocation& r : s.relocations) {
      char record[kRelocationSize];
      store_u32(record, r.offset);
      store_u32(record + 4, r.symbol);
      store_u16(record + 8, r.type);
      out->append(record, sizeof record);
    }
  }
  // Names longer than 8 bytes go to the string table after the symbols.
  for (const CoffSymbol& sym : object.symbols) {
    char record[kSymbolSize] = {};
    if (sym.name.size() <= 8) {
      std::memcpy(record, sym.name.data(), sym.name.size());  // NUL-padded
    } else {
      store_u32(record + 4, strings_size);  // after four zero bytes
      strings_size += static_cast<uint32_t>(sym.name.size() + 1);
    }
    store_u32(record + 8, sym.value);
    store_u16(record + 12, static_cast<uint16_t>(sym.section));
    // Type 0 at 14
    record[16] = static_cast<char>(sym.storage_class);
    // NumberOfAuxSymbols 0 at 17
    out->append(record, sizeof record);
  }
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
