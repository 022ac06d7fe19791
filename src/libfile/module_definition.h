// A module-definition (.def) file as LINK reads it, and its parser.
#ifndef LIBFILE_MODULE_DEFINITION_H
#define LIBFILE_MODULE_DEFINITION_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace librarian {

// The names are views into the text of the .def, which the ModuleDefinition
// holds: one block for every name of the run, none of them copied.
struct Export {
  // The name the DLL exports: the import name where one is given.
  std::string_view exported() const { return import_name.empty() ? name : import_name; }

  std::string_view name;       // the name as listed: callers' symbols are made from it
  std::string_view internal;   // `name=internal`: the symbol inside the DLL; empty if none
  std::string_view import_name;  // `== import_name`: what the loader asks the DLL for; empty if none
  bool forward = false;        // `internal` is a forwarding text (`other.func`)
  uint16_t ordinal = 0;   // `@ordinal`; 0 when none was given
  bool noname = false;    // exported by ordinal only
  bool data = false;      // a variable: only `__imp_` is defined for it
  bool is_private = false;  // in the export table, not in the import library
  int line = 0;           // where the entry stands, for messages
};

struct ModuleDefinition {
  std::shared_ptr<const std::string> text;  // the .def's bytes, which the exports' names view
  std::string dll_name;   // from LIBRARY or NAME; empty when there is neither
  bool has_base = false;
  uint64_t base = 0;      // BASE=, the preferred load address (not used for libraries)
  std::vector<Export> exports;
  // Every export's index by its name (as unsigned bytes), as the parser
  // sorted them to find repeats; empty where no parser filled `exports`.
  std::vector<uint32_t> by_name;
};

struct DefError {
  int line = 0;
  std::string message;
};

// Limits on names: a DLL name is a file name, and Windows file names have
// at most 255 characters.
constexpr size_t kMaxDllName = 255;

// Parses the text of a .def file (LF or CRLF line ends), which `def` keeps.
// False with `error` set on the first fault.
bool parse_module_definition(std::string text, ModuleDefinition* def, DefError* error);

}  // namespace librarian

#endif  // LIBFILE_MODULE_DEFINITION_H
