// The console report of one DLL's exports: the names, the header fields and
// the listing rows, printed straight from the view.
#ifndef VORTANE_EXPORTS_REPORT_H
#define VORTANE_EXPORTS_REPORT_H

#include <cstddef>
#include <string>

#include "pe/export_table.h"

// Names, forwarding texts and the stored DLL name come from the file as
// bytes. To a file or a pipe they are printed unchanged; on a console (a
// terminal) a byte that could drive it is shown as \xNN, two lower-case
// hexadecimal digits: 0x00-0x1f, 0x7f, and the two bytes of a C1 control in
// UTF-8 (0xc2 0x80 to 0xc2 0x9f).
void print_text(const char* text, size_t length);

// "Original DLL Name" (and "Used DLL Name" when `used_dll_name` is given),
// then a blank line.
void print_dll_names(const pe::ExportTable& table, const std::string* used_dll_name);

// The counts of functions and names; with `header` also the ordinal base,
// characteristics, time stamp and version.
void print_header(const pe::ExportTable& table, bool header);

// The blank line and the column heading above the rows.
void print_listing_heading();

// The row of name i: entry point (or an empty column and the forwarding
// text), ordinal and name.
void print_export_row(const pe::ExportTable& table, uint32_t i);

#endif  // VORTANE_EXPORTS_REPORT_H
