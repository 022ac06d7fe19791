// -d's way from an export to what it comes to: through forwarders and
// import thunks to the DLLs they name (found beside the DLL being
// processed, else along the search order of a plain name, and mapped
// read-only like any input), to code or data. Code on x86 is handed to the
// stdcall walk.
#ifndef VORTANE_EXPORTS_FORWARDERS_H
#define VORTANE_EXPORTS_FORWARDERS_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "exports/module.h"
#include "exports/stdcall_walk.h"

// What an export comes to, followed through forwarders and import thunks.
struct Resolved {
  enum Kind { kUnknown, kData, kCode } kind = kUnknown;
  Walk walk;        // kCode on x86, when asked for
  std::string why;  // kUnknown
  // kUnknown: the DLL that could not be used, where the chain of forwarders
  // and imports ended in one; else null.
  const UnusableDll* unusable = nullptr;
};

class DllResolver {
 public:
  // `self` is the DLL being processed, `directory` where it lies (empty, or
  // ending in a separator): the DLLs its forwarders and imports name are
  // looked for there first.
  DllResolver(Module* self, std::string directory);

  // Export address table index `k` of `self`, for one export: followed to
  // its end, its code walked when `want_walk`.
  Resolved resolve_export(uint32_t k, bool want_walk);

 private:
  // A tail jump through the import address table: the imported function,
  // described in its own DLL.
  Walk walk_import(const pe::Import& import, int chain, bool* complete);
  Resolved resolve(Module& m, uint32_t k, bool want_walk, int chain);
  Resolved follow_forwarder(Module& m, uint32_t e, bool want_walk, int chain);
  bool find_export(Module& m, const std::string& entry, uint32_t* k);
  // Null when the DLL cannot be used: *why says why and, when a file was
  // looked for, *unusable is that DLL.
  Module* module_named(const std::string& name, std::string* why, const UnusableDll** unusable);
  std::unique_ptr<Module> load(const std::string& file, std::string* why, UnusableDll* unusable);

  Module* self_;
  std::string directory_;
  StdcallWalker walker_;
  std::map<std::string, std::unique_ptr<Module>> others_;  // by folded file name; null: unusable
  struct Failure {
    std::string why;  // for the trace
    UnusableDll dll;
  };
  std::map<std::string, Failure> other_failures_;  // by folded file name; never erased
  std::vector<std::pair<const Module*, uint32_t>> followed_;  // the forwarder chain so far
};

#endif  // VORTANE_EXPORTS_FORWARDERS_H
