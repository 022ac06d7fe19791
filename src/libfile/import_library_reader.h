// What an import library offers a program, read back from the library:
// an archive of MS short import members (MSVC, LLVM, LINK), of GNU
// dlltool's long-form objects (mingw-w64's and Wine's lib*.a), or both, or
// a .def file read the way LINK reads it.
#ifndef LIBFILE_IMPORT_LIBRARY_READER_H
#define LIBFILE_IMPORT_LIBRARY_READER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace librarian {

// One import: what callers link against and what the loader will ask for.
struct LibraryImport {
  enum Type : uint8_t { kCode, kData, kConst };

  std::string symbol;       // what callers link against, without "__imp_": "_Close@4"
  std::string import_name;  // the name the loader asks the DLL for; empty by ordinal
  bool by_ordinal = false;
  uint16_t ordinal_or_hint = 0;  // the ordinal when by ordinal, else the hint
  Type type = kCode;
  uint16_t machine = 0;  // IMAGE_FILE_MACHINE_*; 0 where the library does not say (.def)
  std::string dll_name;  // empty where the library does not say
};

struct ImportLibrary {
  // "short import", "dlltool", "short import and dlltool", "no imports"
  // (the descriptor of a DLL without names alone) or ".def".
  const char* form = "";
  std::vector<LibraryImport> imports;
};

// Reads an archive (a common or GNU archive: one or two linker members,
// long names either way) and takes every import member in it; members of
// other kinds (objects of code, the import descriptors and their
// terminators) are passed over. False, with `error` saying why, for bytes
// that are no archive, an archive cut short or with a damaged member
// header, and an archive with neither an import member nor an import
// descriptor.
bool read_import_archive(std::string_view bytes, ImportLibrary* library, std::string* error);

// Reads `text` as a .def file with LINK's parser. Entries marked PRIVATE
// are not in a library made from it and are left out. False with `error`
// when it does not parse or holds neither a LIBRARY or NAME statement nor
// an export.
bool read_def_library(std::string text, ImportLibrary* library, std::string* error);

// Reads `bytes` as whichever of the two it is: an archive when it begins
// with the archive signature, else a .def file.
bool read_import_library(std::string_view bytes, ImportLibrary* library, std::string* error);

}  // namespace librarian

#endif  // LIBFILE_IMPORT_LIBRARY_READER_H
