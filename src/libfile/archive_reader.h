// Reads back what LINK writes and checks it the way a strict reader would:
// an archive in the MS format (both linker members, the long names, every
// member header), the short import members and the COFF objects in it, and
// the .exp. LINK itself never needs it; the tests and the fuzz target do.
#ifndef LIBFILE_ARCHIVE_READER_H
#define LIBFILE_ARCHIVE_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace librarian {

struct ArchiveMember {
  std::string name;       // as a reader resolves it (long names looked up)
  size_t header_at = 0;   // where its header starts in the archive
  std::string_view data;  // its bytes, inside the archive given
};

struct ArchiveSymbol {
  std::string name;
  size_t member = 0;  // index into ArchiveContents::members
};

struct ArchiveContents {
  // The members after the linker members and the long-names member.
  std::vector<ArchiveMember> members;
  // The second linker member's symbols, in its (sorted) order.
  std::vector<ArchiveSymbol> symbols;
};

// Reads `archive`. True when it is well formed: the signature; every header
// with decimal fields, its end mark and its data inside the archive, odd
// sizes padded; the two linker members agreeing on every symbol and member
// offset, the second one's names sorted; every member name short ("name/",
// not beginning with '/' or '#') or a reference into the long-names member
// that ends inside it; each member a valid short import or COFF object
// (check_coff_object) whose symbols include every archive symbol that names
// it. False with `error` naming the first fault.
bool read_archive(std::string_view archive, ArchiveContents* contents, std::string* error);

// True when `object` is a COFF object whose headers, section data,
// relocations, symbol table and string table all lie inside it; `defined`
// (when given) receives the names of its external symbols defined in a
// section. False with `error` set otherwise.
bool check_coff_object(std::string_view object, std::vector<std::string>* defined,
                       std::string* error);

}  // namespace librarian

#endif  // LIBFILE_ARCHIVE_READER_H
