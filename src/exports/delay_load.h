// -y: the library is a delay-load library, which LINK makes for x86 and x64
// DLLs only, and which has no member for a DATA entry (a variable cannot be
// reached through a slot that holds a stub's address until the first call).
// The entries left out are named after the .def, and in -j's object.
#ifndef VORTANE_EXPORTS_DELAY_LOAD_H
#define VORTANE_EXPORTS_DELAY_LOAD_H

#include <cstdint>
#include <string>
#include <vector>

// Why no delay-load library is made for a DLL of `machine` (its file
// header's), as a message format with one %s for the file name; nullptr
// when one is.
const char* delay_load_refusal(uint16_t machine);

// With logging, after the .def:
//   "   Left out:       2 DATA entries of the delay-load library: counter, table"
// then a blank line. Names are shown so that they cannot drive a terminal.
void print_delay_left_out(const std::vector<std::string>& names);

// `, "delay_left_out": ["counter", "table"]` for the file's JSON object.
void append_delay_member(std::string* line, const std::vector<std::string>& names);

#endif  // VORTANE_EXPORTS_DELAY_LOAD_H
