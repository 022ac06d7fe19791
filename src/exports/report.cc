#include "exports/report.h"

#include <cstdio>
#include <cstring>

#include "vortane/vortane.h"

namespace {

// Asked once for the run (after -j has sent standard output elsewhere):
// each name printed costs one test of it.
bool output_is_console() { return run_state.console; }

// The bytes that could drive a terminal: the C0 controls and DEL, and the
// C1 controls as UTF-8 writes them (0xc2 followed by 0x80-0x9f), which a
// UTF-8 terminal takes as controls too. The length of such a sequence at
// `p`, or 0.
size_t control_at(const unsigned char* p, const unsigned char* end) {
  if (*p < 0x20 || *p == 0x7f) return 1;
  if (*p == 0xc2 && end - p >= 2 && p[1] >= 0x80 && p[1] <= 0x9f) return 2;
  return 0;
}

void print_escaped(const char* text, size_t length) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = p + length;
  const unsigned char* run = p;
  while (p < end) {
    const size_t n = control_at(p, end);
    if (n == 0) {
      ++p;
      continue;
    }
    std::fwrite(run, 1, static_cast<size_t>(p - run), stdout);
    for (size_t k = 0; k < n; ++k, ++p) {
      const char shown[4] = {'\\', 'x', "0123456789abcdef"[*p >> 4], "0123456789abcdef"[*p & 15]};
      std::fwrite(shown, 1, sizeof shown, stdout);
    }
    run = p;
  }
  std::fwrite(run, 1, static_cast<size_t>(end - run), stdout);
}

// The listing's own path: to a file or a pipe, one write of the bytes as
// they stand, as before names were ever escaped; the branch is kept here
// rather than a call of print_text so that it stays that cheap (one test
// per name).
void print_string(const pe::ExportTable& table, uint32_t rva) {
  const char* text = nullptr;
  size_t length = 0;
  table.string_at(rva, &text, &length);
  if (output_is_console()) {
    print_escaped(text, length);
  } else {
    std::fwrite(text, 1, length, stdout);
  }
}

}  // namespace

void print_text(const char* text, size_t length) {
  if (output_is_console()) {
    print_escaped(text, length);
  } else {
    std::fwrite(text, 1, length, stdout);
  }
}

void print_dll_names(const pe::ExportTable& table, const std::string* used_dll_name) {
  std::fputs("   Original DLL Name:  ", stdout);
  print_string(table, table.name);
  std::putchar('\n');
  if (used_dll_name) {
    std::fputs("   Used DLL Name:  ", stdout);
    print_text(used_dll_name->data(), used_dll_name->size());
    std::putchar('\n');
  }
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

// To a file or a pipe, a row whose name (and forwarding text) is short:
// the whole line in one write. False when it is too long for that.
bool write_row_at_once(const pe::ExportTable& t, uint32_t i, bool forwarder, uint32_t e,
                       const char* row, const char* row_end) {
  char line[512];
  const size_t head = static_cast<size_t>(row_end - row);
  const char* name = nullptr;
  size_t name_length = 0;
  t.string_at(t.name_rva(i), &name, &name_length);
  const char* to = nullptr;
  size_t to_length = 0;
  if (forwarder) t.string_at(e, &to, &to_length);
  const size_t fwd = forwarder ? 10 + to_length : 0;
  if (head + name_length + fwd + 1 > sizeof line) return false;
  char* p = line;
  std::memcpy(p, row, head);
  p += head;
  if (name_length != 0) std::memcpy(p, name, name_length);
  p += name_length;
  if (forwarder) {
    std::memcpy(p, "  Fwd to: ", 10);
    p += 10;
    if (to_length != 0) std::memcpy(p, to, to_length);
    p += to_length;
  }
  *p++ = '\n';
  std::fwrite(line, 1, static_cast<size_t>(p - line), stdout);
  return true;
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
  if (!output_is_console() && write_row_at_once(t, i, forwarder, e, row, p)) return;
  std::fwrite(row, 1, static_cast<size_t>(p - row), stdout);
  print_string(t, t.name_rva(i));
  if (forwarder) {
    std::fwrite("  Fwd to: ", 1, 10, stdout);
    print_string(t, e);
  }
  std::putchar('\n');
}
