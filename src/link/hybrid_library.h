// The hybrid import library of an ARM64X DLL: one archive that native ARM64
// callers and ARM64EC callers both link against. Native members (ARM64
// short imports) come from one .def, EC members (ARM64EC short imports that
// name the x64-callable export and define the EC symbols) from the other;
// the regular symbol map holds the native symbols, the EC map
// (/<ECSYMBOLS>/) the EC ones, and one set of import descriptors serves
// both. The layout is the one LLVM's librarian writes for the same two
// files: both linker members, the long-names member when the DLL's name
// needs it, the EC map, the three descriptor members, the EC members in
// .def order, the native members in .def order.
#ifndef LINK_HYBRID_LIBRARY_H
#define LINK_HYBRID_LIBRARY_H

#include <string>
#include <string_view>

#include "bytes.h"
#include "export_table.h"
#include "module_definition.h"

namespace librarian {

// The symbol ARM64EC code defines for a function: `#name` for a C name,
// `$$h` after the first `@@` of a C++ name (at the end, before a final
// `@`, of an MD5-hashed one: `??@<hash>@$$h@`). A name that begins with `#`,
// or a C++ name that holds `$$h`, is already one and stays as it is.
std::string arm64ec_mangled(std::string_view name);

// The name x64 code knows a function by: `name` without its leading `#`
// or its `$$h`.
std::string arm64ec_demangled(std::string_view name);

// False with `error` and `line` set when the two .def files cannot make a
// library: as check_import_library for each (`in_native` tells which one is
// to blame), and two EC entries whose symbols are the same (`f` and `#f`).
bool check_hybrid_library(const ModuleDefinition& ec, const ModuleDefinition& native,
                          std::string* error, int* line, bool* in_native);

// Stores the library's bytes in `out`. `native` may have no exports (a
// library for ARM64EC callers only).
void write_hybrid_library(const ModuleDefinition& ec, const ExportTable& ec_table,
                          const ModuleDefinition& native, const ExportTable& native_table,
                          Bytes* out);

}  // namespace librarian

#endif  // LINK_HYBRID_LIBRARY_H
