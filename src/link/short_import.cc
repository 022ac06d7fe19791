/*
 * Lays out a short import member as a 20-byte header followed by the symbol (prefix, then name)
 * and the DLL name, each ending in a NUL. short_import_size and write_short_import both take the
 * string length from strings_size, so the size reserved and the size in the header agree.
 */
#include "short_import.h"

#include <cstring>

namespace librarian {

namespace {

constexpr size_t kHeaderSize = 20;

size_t strings_size(const ShortImport& import) {
  // For example, prefix "_", name "f" and DLL "a.dll" give 1+1+1+5+1 = 9 bytes, for a 29-byte
  // member.
  return import.prefix.size() + import.name.size() + 1 + import.dll_name.size() + 1;
}

}  // namespace

size_t short_import_size(const ShortImport& import) { return kHeaderSize + strings_size(import); }

void write_short_import(const ShortImport& import, Bytes* out) {
  const size_t strings = strings_size(import);
  out->put(kHeaderSize + strings, [&](char* to) {
    store_u16(to, 0);            // Sig1: IMAGE_FILE_MACHINE_UNKNOWN
    store_u16(to + 2, 0xffff);   // Sig2
    store_u16(to + 4, 0);        // Version
    store_u16(to + 6, import.machine);
    store_u32(to + 8, 0);        // TimeDateStamp
    store_u32(to + 12, static_cast<uint32_t>(strings));
    store_u16(to + 16, import.ordinal_or_hint);
    // The type and the name type shifted left by 2 are ORed: type 1 with name type 2 gives 9.
    store_u16(to + 18, static_cast<uint16_t>(import.type | (import.name_type << 2)));
    to += kHeaderSize;
    // The symbol (prefix and name) and the DLL's name, each ending in a NUL.
    for (std::string_view s : {import.prefix, import.name}) {
      // memcpy is skipped for an empty view, whose data() may be null.
      if (!s.empty()) std::memcpy(to, s.data(), s.size());
      to += s.size();
    }
    *to++ = '\0';
    if (!import.dll_name.empty()) std::memcpy(to, import.dll_name.data(), import.dll_name.size());
    to[import.dll_name.size()] = '\0';
  });
}

}  // namespace librarian
