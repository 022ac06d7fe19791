// The banner line and the usage text.
#include <cstdio>

#include "cli/cli.h"

// Fixed when the program is built: "Dec 15 2000" and "11:26:24".
#ifndef VORTANE_BUILD_DATE
#define VORTANE_BUILD_DATE __DATE__
#endif
#ifndef VORTANE_BUILD_TIME
// Either macro can be set by the build in place of the compiler's date and time; each must expand
// to a string literal or a char pointer, since the banner prints it with %s.
#define VORTANE_BUILD_TIME __TIME__
#endif

// The version comes from the build, which holds it in one place.
#ifndef VORTANE_VERSION
#error "VORTANE_VERSION must be defined by the build"
#endif

namespace {
const char kProgramName[] = "VORTANE";
// Adjacent string literals join at compile time, so VORTANE_VERSION must expand to a string
// literal: a version "1.2" makes the text "V1.2".
const char kVersion[] = "V" VORTANE_VERSION;
}  // namespace

// With banner_only set (from -v or --version), only the blank line and the version line are
// printed; otherwise (?, -h or --help) the usage text follows. Either way the parse then returns
// PARSE_TEXT_SHOWN, which the driver turns into exit status 0.
void show_banner(bool banner_only) {
  std::putchar('\n');
  std::printf("  %s - Version: %s   Built: %s  %s\n", kProgramName, kVersion,
              VORTANE_BUILD_DATE, VORTANE_BUILD_TIME);
  if (banner_only) return;
  std::putchar('\n');
  std::printf("  Usage is: %s [-sw -sw] filespec [filespec...]\n", kProgramName);
  std::putchar('\n');
  std::printf("  Switches are:\n");
  std::printf("    m    Make an import library [default unless -e is used]\n");
  std::printf("    e    List exports from DLL\n");
  std::printf("    f    Use DLL real filename instead of exported file name\n");
  std::printf("    d    Describe data exports and x86 stdcall sizes in the .def\n");
  std::printf("    c    Check an import library against the DLL, as -c:PATH\n");
  std::printf("    y    Make the library a delay-load library (GNU ld)\n");
  std::printf("    r    Show DLL export header information\n");
  std::printf("    j    Print JSON lines only: one object per file\n");
  std::printf("    o    Put the outputs under a folder, as -o:DIR, laid out like the inputs\n");
  std::printf("    l    Toggle logging of operations (normally on)\n");
  std::printf("    p    Toggle the pause after each library (on by default)\n");
  std::printf("    k    Only search in current directory for file\n");
  std::printf("    s    Iterate over subdirectories\n");
  std::printf("    i    Go on with the next file spec after one fails\n");
  std::printf("    v    Display program version information\n");
  std::printf("    ?    Display this help message\n");
  std::putchar('\n');
  // This matches parse_switches, which reads only the character after the prefix, so -ep acts as
  // -e. A short letter flips its bit, while the long forms below set or clear it outright, so
  // giving one twice leaves it as the first one did.
  std::printf("  One switch per argument: -e -p, not -ep. A letter toggles its switch.\n");
  std::putchar('\n');
  std::printf("  Long forms set their switch (--no-log and --no-pause clear theirs):\n");
  std::printf("    m  --make                 e  --exports\n");
  std::printf("    f  --file-name            d  --describe\n");
  std::printf("    r  --header               j  --json\n");
  std::printf("    o  --output-dir=DIR       i  --keep-going\n");
  std::printf("    c  --check=PATH           y  --delay-load\n");
  std::printf("    l  --no-log, --log        p  --no-pause, --pause\n");
  std::printf("    k  --local-only           s  --subdirs\n");
  std::printf("    x  --trace                v  --version\n");
  std::printf("    ?  --help\n");
}
