// LINK: makes an import library and an export file from a module-definition
// file, in the platform linker's library mode.
#include <cstdio>
#include <string>
#include <vector>

#include "librarian.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // One run, one heap that only grows: large blocks come from the heap
  // rather than mappings of their own, and what is freed stays for the next
  // list to reuse instead of going back to the system, to be asked for and
  // zeroed again a moment later. (A fifth of the time of a large library.)
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = librarian::run_librarian(args, stdout, stderr);
  if (std::fflush(stdout) != 0) status = 1;
  return status;
}
