// Section lookups: one pass over the section headers that lie in the file.
#include "image/sections.h"

#include <cstdio>
#include <cstring>

#include "vortane/pe_layout.h"
#include "vortane/vortane.h"

namespace {

// Lowers only the ASCII letters A-Z; every other byte, including those above 0x7f, compares as it
// stands.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The Name field against `name`: over at most 8 bytes, stopping at the first
// zero in either; only the letters A-Z and a-z are folded.
bool section_name_equals(const uint8_t* field, const char* name) {
  // At most kSectionNameSize bytes are compared, so an 8-byte Name with no NUL matches any name
  // whose first 8 bytes equal it: ".edataXY" matches ".edataXYZ".
  for (uint32_t i = 0; i < pe::kSectionNameSize; ++i) {
    char a = static_cast<char>(field[i]);
    char b = name[i];
    if (fold(a) != fold(b)) return false;
    // Only a zero folds to zero, so reaching here means both strings end together: ".edata" padded
    // with zeros against ".edata" returns true at i = 6.
    if (a == '\0') return true;
  }
  return true;
}

}  // namespace

std::optional<uint32_t> find_section_by_name(const char* name, const ImageView& view,
                                             uint32_t nt_header) {
  pe::SectionTable table = pe::section_table(view, nt_header);
  for (uint32_t i = 0; i < table.count; ++i) {
    uint64_t header = table.header(i);
    if (section_name_equals(view.bytes(header, pe::kSectionNameSize), name))
      return static_cast<uint32_t>(header);
  }
  return std::nullopt;
}

std::optional<uint32_t> find_section_by_rva(uint32_t rva, const ImageView& view,
                                            uint32_t nt_header) {
  pe::Section section;
  if (!pe::section_table(view, nt_header).find(rva, &section)) return std::nullopt;
  if (option_set(OPT_TRACE)) {
    const uint8_t* field = view.bytes(section.header, pe::kSectionNameSize);
    // A full 8-byte Name has no NUL, so the printed length is capped at the field: ".text" gives
    // 5, shown right-aligned in 8 columns.
    const void* zero = std::memchr(field, 0, pe::kSectionNameSize);
    int length = zero ? static_cast<int>(static_cast<const uint8_t*>(zero) - field)
                      : static_cast<int>(pe::kSectionNameSize);
    std::printf(" %8.8lx address found in %*.*s", static_cast<unsigned long>(rva), 8, length,
                reinterpret_cast<const char*>(field));
    std::printf(" %8.8lx<->%8.8lx\n", static_cast<unsigned long>(section.virtual_address),
                static_cast<unsigned long>(section.virtual_address + section.virtual_size));
  }
  return static_cast<uint32_t>(section.header);
}
