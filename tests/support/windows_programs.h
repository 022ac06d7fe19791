// Running the Windows programs the tests link, and checking them where they
// cannot run: every test goes through windows-run.sh with the build tree's
// own Wine prefix, so x64 programs run on every host with Wine, and x86 ones
// where the host can start 32-bit programs.
#ifndef VORTANE_TESTS_WINDOWS_PROGRAMS_H
#define VORTANE_TESTS_WINDOWS_PROGRAMS_H

#include <string>
#include <vector>

#include "blackbox.h"

namespace windows {

// True when programs for `arch` ("x86", "x64", "arm", "arm64") run here;
// otherwise `why` says why not.
bool can_run(const std::string& arch, std::string* why);

// Runs `exe` (a path relative to `dir`, or absolute) for `arch` in `dir`,
// with `args`. Call can_run first: a program that cannot run here gives
// status 2 and the reason in `err`.
blackbox::Result run(const std::string& arch, const std::string& dir, const std::string& exe,
                     const std::vector<std::string>& args = {});

// What a program imports, as llvm-readobj --coff-imports reads it.
struct Imports {
  std::vector<std::string> dlls;      // the DLL names, in table order
  std::vector<std::string> names;     // imported by name, sorted
  std::vector<unsigned> ordinals;     // imported by ordinal, sorted
};

// Reads the import table of `exe` in `dir`. Returns "" or what went wrong.
std::string read_imports(const std::string& dir, const std::string& exe, Imports* imports);

// The static check that stands in for a run: `exe` imports from exactly one
// DLL, named `dll_name`, exactly `names` and `ordinals`, and every one of
// them is exported by the DLL at `dll_path` (read with llvm-readobj
// --coff-exports). Returns "" when all holds, else each fault on a line.
std::string check_imports(const std::string& dir, const std::string& exe,
                          const std::string& dll_name, const std::string& dll_path,
                          std::vector<std::string> names, std::vector<unsigned> ordinals = {});

}  // namespace windows

#endif  // VORTANE_TESTS_WINDOWS_PROGRAMS_H
