#include "short_import.h"

namespace librarian {

namespace {

constexpr size_t kHeaderSize = 20;

size_t strings_size(const ShortImport& import) {
  return import.prefix.size() + import.name.size() + 1 + import.dll_name.size() + 1;
}

}  // namespace

size_t short_import_size(const ShortImport& import) { return kHeaderSize + strings_size(import); }

void write_short_import(const ShortImport& import, Bytes* out) {
  char header[kHeaderSize];
  store_u16(header, 0);            // Sig1: IMAGE_FILE_MACHINE_UNKNOWN
  store_u16(header + 2, 0xffff);   // Sig2
  store_u16(header + 4, 0);        // Version
  store_u16(header + 6, import.machine);
  store_u32(header + 8, 0);        // TimeDateStamp
  store_u32(header + 12, static_cast<uint32_t>(strings_size(import)));
  store_u16(header + 16, import.ordinal_or_hint);
  store_u16(header + 18, static_cast<uint16_t>(import.type | (import.name_type << 2)));
  out->append(header, sizeof header);
  out->append(import.prefix);
  out->cstr(import.name);
  out->cstr(import.dll_name);
}

}  // namespace librarian
