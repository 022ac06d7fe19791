// What -d writes into the .def for each export: a data export is marked
// DATA (every machine); an undecorated x86 function gets its stdcall size
// from its own code, its import thunk's target or its forwarder's target.
#ifndef VORTANE_EXPORTS_DESCRIBE_H
#define VORTANE_EXPORTS_DESCRIBE_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pe/export_table.h"

struct OpenImage;

struct ExportDescription {
  enum Kind {
    kPlain,        // the name alone
    kData,         // name DATA
    kStdcall,      // name@N == name (N = bytes)
    kNoArguments,  // name, and name@0 == name: cdecl or stdcall without arguments
  };
  Kind kind = kPlain;
  uint32_t bytes = 0;
};

// True for a name that carries its own decoration or mangling and is never
// given an @N: any '@', a leading '?', or an Itanium-mangled "_Z" name.
bool is_decorated_name(const char* name, size_t length);

// What -d made of one DLL's entries, for the summary after its .def (and
// for anyone who reports the same counts elsewhere). Every name described
// is counted once in exactly one of `data`, `stdcall`, `both_ways` and
// `plain`, so they add up to the number of names described (the DLL's number
// of names once each has been described).
struct DescribeSummary {
  uint32_t data = 0;       // entries marked DATA
  uint32_t stdcall = 0;    // entries given a stdcall size: "name@N == name", N > 0
  uint32_t both_ways = 0;  // functions whose returns pop nothing, written both
                           // ways: "name" and "name@0 == name", right for a
                           // cdecl caller and a stdcall one alike
  uint32_t plain = 0;      // entries left as the name alone, for whatever reason

  // A DLL that a forwarder or an import thunk led to and that could not be
  // found or read; only DLLs that left at least one entry plain, in the
  // order of the first name each left plain. Each entry counted in some
  // `plain` here is also counted in the `plain` above, and in one DLL's
  // count at most.
  struct UnusableDll {
    std::string dll;   // its file name as first named: "kernelbase.dll", "NTDLL.dll"
    std::string path;  // where it was found; empty when it was not found
    std::string why;   // in words, after the file name: "not found beside
                       // kernel32.dll or on the search path", "at
                       // /x/kernelbase.dll is for another machine"
    uint32_t plain = 0;  // entries left plain because of it
  };
  std::vector<UnusableDll> unusable;
};

class ExportDescriber {
 public:
  // `table` is the intact export table of `image`, the DLL being
  // processed; the targets of its forwarders and imports are looked for
  // beside it first.
  ExportDescriber(const OpenImage& image, const pe::ExportTable& table);
  ~ExportDescriber();
  ExportDescriber(const ExportDescriber&) = delete;
  ExportDescriber& operator=(const ExportDescriber&) = delete;

  // Name i of the name pointer table. With OPT_TRACE, an undecorated x86
  // function left plain gets a trace line that says why.
  // Describing a name again replaces what it counted before.
  ExportDescription describe(uint32_t name_index);

  // What the names described so far came to.
  DescribeSummary summary() const;

  // The summary as the log shows it, three spaces in:
  //   "   Described:      12 DATA, 1,200 with a stdcall size, 89 written both ways (@0),
  //    1,017 plain" (one line)
  // then, for each unusable DLL, its file name, why and its count:
  //   "   kernelbase.dll not found beside kernel32.dll or on the search path: 779 entries left plain"
  // and a blank line. Numbers have thousands separators.
  void print_summary() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

#endif  // VORTANE_EXPORTS_DESCRIBE_H
