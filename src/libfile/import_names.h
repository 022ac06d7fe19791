// The name type of a short import member, and how the loader's side of a
// linker gets the name it asks the DLL for back from the member's symbol.
// LINK chooses the type when it writes a member; the tool's library check
// reads it back.
#ifndef LIBFILE_IMPORT_NAMES_H
#define LIBFILE_IMPORT_NAMES_H

#include <cstdint>
#include <string>
#include <string_view>

namespace librarian {

enum NameType : uint16_t {
  kNameOrdinal = 0,
  kNameName = 1,
  kNameNoPrefix = 2,
  kNameUndecorate = 3,
  kNameExportAs = 4,  // the name stands after the DLL name in the member
};

// The name the loader will look up for `symbol` imported with `type`
// (what a linker does with the short import member): NOPREFIX drops one
// leading '?', '@' or '_'; UNDECORATE does that and cuts at the first '@'.
std::string name_looked_up(const std::string& symbol, NameType type);
// The same name, as the part of `symbol` it always is.
std::string_view name_looked_up_in(std::string_view symbol, NameType type);

}  // namespace librarian

#endif  // LIBFILE_IMPORT_NAMES_H
