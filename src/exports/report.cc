#include "exports/report.h"

#include <cstdio>

namespace {

void print_string(const pe::ExportTable& table, uint32_t rva) {
  const char* text = nullptr;
  size_t length = 0;
  table.string_at(rva, &text, &length);
  std::fwrite(text, 1, length, stdout);
}

}  // namespace

void print_dll_names(const pe::ExportTable& table, const std::string* used_dll_name) {
  std::fputs("   Original DLL Name:  ", stdout);
  print_string(table, table.name);
  std::putchar('\n');
  if (used_dll_name) std::printf("   Used DLL Name:  %s\n", used_dll_name->c_str());
  std::putchar('\n');
}

void print_header(const pe::ExportTable& t, bool header) {
  std::printf("   # of functions: %8.8lx (%lu.)\n", static_cast<unsigned long>(t.number_of_functions),
              static_cast<unsigned long>(t.number_of_functions));
  std::printf("   # of names:     %8.8lx (%lu.)\n", static_cast<unsigned long>(t.number_of_names),
              static_cast<unsigned long>(t.number_of_names));
  if (!header) return;
  std::printf("   Ordinal base:   %8.8lx\n", static_cast<unsigned long>(t.base));
  std::printf("   Characteristics:%8.8lx\n", static_cast<unsigned long>(t.characteristics));
  std::printf("   TimeDate stamp: %8.8lx\n", static_cast<unsigned long>(t.time_date_stamp));
  std::printf("   Version:        %u.%2.2u\n", static_cast<unsigned>(t.major_version),
              static_cast<unsigned>(t.minor_version));
}

void print_listing_heading() {
  std::putchar('\n');
  std::fputs("   Entry Pt   Ord  Name\n", stdout);
}

// The row is put together by hand, one piece per write: "   ", the entry
// as eight lower-case hexadecimal digits (eight spaces for a forwarder),
// two spaces, the ordinal right-aligned in four columns (wider when it
// needs more), two spaces and the name; then, for a forwarder, "  Fwd to: "
// and the forwarding text. The same bytes as "%8.8lx" and "  %4u  ".
void print_export_row(const pe::ExportTable& t, uint32_t i) {
  const uint32_t k = t.ordinal_index(i);
  const uint32_t e = t.entry(k);
  const bool forwarder = t.is_forwarder(e);
  char row[3 + 8 + 2 + 10 + 2];
  char* p = row;
  for (int n = 0; n < 3; ++n) *p++ = ' ';
  for (int n = 7; n >= 0; --n) p[7 - n] = forwarder ? ' ' : "0123456789abcdef"[(e >> (4 * n)) & 15];
  p += 8;
  *p++ = ' ';
  *p++ = ' ';
  char digits[10];
  int count = 0;
  for (uint32_t ordinal = k + t.base; count == 0 || ordinal != 0; ordinal /= 10) {
    digits[count++] = static_cast<char>('0' + ordinal % 10);
  }
  for (int n = count; n < 4; ++n) *p++ = ' ';
  while (count > 0) *p++ = digits[--count];
  *p++ = ' ';
  *p++ = ' ';
  std::fwrite(row, 1, static_cast<size_t>(p - row), stdout);
  print_string(t, t.name_rva(i));
  if (forwarder) {
    std::fwrite("  Fwd to: ", 1, 10, stdout);
    print_string(t, e);
  }
  std::putchar('\n');
}
