// The programs that put a delay-load import library to work: a test DLL
// built with mingw-w64 gcc, and a program that calls it through the
// library, linked by GNU ld (mingw-w64 gcc) or by lld in MinGW mode (clang),
// for i686 and x86_64. Shared by LINK's tests and vortane's.
#ifndef VORTANE_TESTS_DELAY_PROGRAMS_H
#define VORTANE_TESTS_DELAY_PROGRAMS_H

#include <string>
#include <vector>

#include "blackbox.h"

namespace delay {

struct Toolchain {
  const char* label;     // "gcc-x64", "lld-i686", ...
  const char* arch;      // for windows::can_run: "x86" or "x64"
  const char* machine;   // LINK's -machine:
  bool x86;
  bool lld;              // clang and lld in MinGW mode; else mingw-w64 gcc and GNU ld
};

extern const Toolchain kToolchains[4];

void PrintTo(const Toolchain& t, std::ostream* os);

// "" when the toolchain's programs are here, else what is missing.
std::string missing_tools(const Toolchain& t);

// Builds test.dll in `dir` (always with mingw-w64 gcc): add (cdecl), Scale
// (four doubles in, one out), by_ord (@7), counter (a variable) and, on
// x86, Send, an undecorated __stdcall function. Returns "" or the error.
std::string build_dll(const blackbox::TempDir& dir, const Toolchain& t);

// The .def of test.dll as a library wants it: Send as `Send@8 == Send` on
// x86, by_ord by ordinal, counter DATA.
std::string library_def(const Toolchain& t);

// Compiles the program `source` (by default the one below) to `exe` in
// `dir`, linked with `libs` (paths relative to `dir`). The result of the
// link.
blackbox::Result build_program(const blackbox::TempDir& dir, const Toolchain& t, const std::string& exe,
                               const std::vector<std::string>& libs, const std::string& source = "");

// The program: "not loaded" while test.dll is not loaded, each call and its
// result, "loaded", then what the delay descriptor's tables say: the DLL
// name, whether the module handle is the DLL's, and how many of the name
// table's entries (up to its terminator) name the function their slot now
// holds. An exception that nothing handles prints "exception CODE" and
// ends the program with status 3.
std::string program_source();

// What the program prints with test.dll beside it.
std::string expected_output(const Toolchain& t);

// What it prints with test.dll missing: the first line, then the delay
// helper's exception (module not found) at the first call.
const char kMissingDllOutput[] = "not loaded\r\nexception c06d007e\r\n";

}  // namespace delay

#endif  // VORTANE_TESTS_DELAY_PROGRAMS_H
