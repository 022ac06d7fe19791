// How an export's name becomes the symbol callers link against, and the name
// type that tells the loader's side of the linker how to get the export
// name back from that symbol.
//
// On x86, C names carry a leading underscore: a plain name gets one and the
// NOPREFIX name type strips it again. A name that begins with '?' (C++) or
// '@' (fastcall), or with '_' and holds an '@' (stdcall as MSVC exports it),
// is already decorated and is its own symbol. Other machines use the name as
// it stands. Either way the loader asks the DLL for exactly the listed name.
#ifndef LINK_IMPORT_NAMING_H
#define LINK_IMPORT_NAMING_H

#include <cstdint>
#include <string>
#include <string_view>

#include "import_names.h"
#include "machine.h"

namespace librarian {

// Whether `name` is decorated already (C++, fastcall, or stdcall as MSVC
// exports it), and so its own symbol on x86.
inline bool already_decorated(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '?' || name[0] == '@') return true;
  return name[0] == '_' && name.find('@') != std::string_view::npos;
}

// What goes before `name` to make its symbol: "_" or nothing. Asked once
// or more for every export, so it is inline.
inline std::string_view import_symbol_prefix(std::string_view name, const Machine& machine) {
  return !machine.c_underscore || already_decorated(name) ? std::string_view() : std::string_view("_", 1);
}

// The C-level symbol for `name` (an export name or an internal name).
std::string import_symbol(std::string_view name, const Machine& machine);

// The name type for an export imported by name.
NameType import_name_type(std::string_view name, const Machine& machine);

// The name type that makes the loader ask for `import_name` when the symbol
// is made from `name` (`name == import_name` in a .def): NAME, NOPREFIX or
// UNDECORATE, the first that does. False when none does.
bool name_type_for_import_name(std::string_view name, std::string_view import_name,
                               const Machine& machine, NameType* type);

}  // namespace librarian

#endif  // LINK_IMPORT_NAMING_H
