/*
 * Explains why no delay-load library can be made for a DLL's machine, and reports the DATA entries
 * left out of one, either as log text or as a JSON member.
 */
#include "exports/delay_load.h"

#include <cstdio>

#include "exports/report.h"
#include "vortane/json_text.h"
#include "vortane/vortane.h"

// Only i386 and AMD64 give nullptr; ARM64 and ARM get their own messages, and any other machine
// gets the general one.
const char* delay_load_refusal(uint16_t machine) {
  switch (machine) {
    case pe::kMachineI386:
    case pe::kMachineAmd64:
      return nullptr;
    case pe::kMachineArm64:
      return "?No delay-load library for an ARM64 DLL (GNU ld links x86 and x64 programs only): %s\n";
    case pe::kMachineArmNt:
      return "?No delay-load library for an ARM DLL (GNU ld links x86 and x64 programs only): %s\n";
    default:
      return "?No delay-load library for this DLL's machine (GNU ld links x86 and x64 programs only): %s\n";
  }
}

void print_delay_left_out(const std::vector<std::string>& names) {
  // The noun follows the count: 1 gives "entry", 2 gives "entries".
  std::printf("   Left out:       %lu DATA %s of the delay-load library", static_cast<unsigned long>(names.size()),
              names.size() == 1 ? "entry" : "entries");
  for (size_t i = 0; i < names.size(); ++i) {
    std::fputs(i == 0 ? ": " : ", ", stdout);
    print_text(names[i].data(), names[i].size());
  }
  std::putchar('\n');
  std::putchar('\n');
}

void append_delay_member(std::string* line, const std::vector<std::string>& names) {
  line->append(", \"delay_left_out\": [");
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) line->append(", ");
    // json::append_string quotes and escapes each name.
    json::append_string(line, names[i]);
  }
  line->push_back(']');
}
