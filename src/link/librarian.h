// One run of LINK: command line in, .lib and .exp out, one line of result.
#ifndef LINK_LIBRARIAN_H
#define LINK_LIBRARIAN_H

#include <cstdio>
#include <string>
#include <vector>

#include "module_definition.h"

namespace librarian {

// The DLL name a run gives the library: the .def's LIBRARY (or NAME), else
// `-name:`, else the library's file name with ".dll"; a name without a '.'
// gets ".dll".
std::string dll_name_for(const ModuleDefinition& def, const std::string& name_option,
                         const std::string& library_path);

// Runs LINK with `args` (without the program name): the banner, the usage
// text, the success line and -verbose notes go to `out`, warnings and errors
// to `err`. Returns the exit status: 0 when both files were written or help
// was asked for, 1 otherwise (no arguments at all included, after the usage).
int run_librarian(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace librarian

#endif  // LINK_LIBRARIAN_H
