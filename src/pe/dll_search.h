// Where a DLL named without a directory is looked for: the one search order
// for the names on the command line and for the DLLs that -d's forwarders
// and imports name.
#ifndef VORTANE_PE_DLL_SEARCH_H
#define VORTANE_PE_DLL_SEARCH_H

#include <cstddef>
#include <string>

namespace pe {

// The current directory; then, unless -k, the default search path and the
// directories listed in LIB. ".dll" is added to a name whose last component
// has no '.'. The full path found in *full_path and the place of its file
// name in *file_part; false when no place holds the name.
bool search_dll(const char* name, std::string* full_path, size_t* file_part);

}  // namespace pe

#endif  // VORTANE_PE_DLL_SEARCH_H
