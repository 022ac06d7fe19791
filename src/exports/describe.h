// What -d writes into the .def for each export: a data export is marked
// DATA (every machine); an undecorated x86 function gets its stdcall size
// from its own code, its import thunk's target or its forwarder's target.
#ifndef VORTANE_EXPORTS_DESCRIBE_H
#define VORTANE_EXPORTS_DESCRIBE_H

#include <cstdint>
#include <memory>
#include <string>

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
  ExportDescription describe(uint32_t name_index);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

#endif  // VORTANE_EXPORTS_DESCRIBE_H
