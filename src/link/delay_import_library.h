// The delay-load import library for one DLL, for linkers that cannot make
// delay-load imports themselves (GNU ld, lld in MinGW mode): members whose
// code and data load the DLL at the first call into it.
//
// Per DLL, one member holds the delay-load descriptor, the DLL's name, its
// module handle, the heads of the delay address table (IAT) and name table
// (INT), and the shared tail that saves the argument registers, calls the
// runtime's __delayLoadHelper2(descriptor, slot) and jumps to what it
// returns; a second member holds the terminators of both tables. Per
// function, one member holds `name` (a jump through its slot), `__imp_name`
// (the slot, which first holds the address of a stub in the same member
// that loads the slot's address and jumps to the tail), the slot's entry in
// the name table and its hint and name. DATA entries get no member: a slot
// holds a stub's address until a call fills it, so a variable cannot be
// reached through one.
//
// The tables of one DLL must come out contiguous and in the same order
// whatever order the linker pulls the members in: each lies in grouped
// sections (`.data$...`, `.rdata$...`) whose names carry the DLL's name in
// hexadecimal and end in a letter, so that the linker's sort by name puts
// head, entries and terminator of one DLL together and in that order, and
// keeps the entries' input order, the same for both tables.
#ifndef LINK_DELAY_IMPORT_LIBRARY_H
#define LINK_DELAY_IMPORT_LIBRARY_H

#include <string>

#include "bytes.h"
#include "export_table.h"
#include "machine.h"
#include "module_definition.h"

namespace librarian {

// True for the machines a delay-load library is made for (x86, x64).
bool delay_load_machine(const Machine& machine);

std::string delay_descriptor_symbol(const std::string& dll_name);
std::string delay_tail_symbol(const std::string& dll_name);

// The number of DATA entries (not PRIVATE) the library leaves out.
size_t delay_left_out(const ModuleDefinition& def);

// Stores the library's bytes in `out`; check_import_library comes first,
// and the machine is one delay_load_machine() accepts.
void write_delay_import_library(const ModuleDefinition& def, const ExportTable& table,
                                const Machine& machine, Bytes* out);

}  // namespace librarian

#endif  // LINK_DELAY_IMPORT_LIBRARY_H
