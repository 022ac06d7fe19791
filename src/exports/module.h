// A module of -d's analysis: one DLL, the one being processed or one that
// its forwarders and import thunks lead to, with what the analysis has
// learnt of it so far (its names indexed, its imports read, the walks of
// its functions).
#ifndef VORTANE_EXPORTS_MODULE_H
#define VORTANE_EXPORTS_MODULE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pe/export_table.h"
#include "pe/headers.h"
#include "pe/imports.h"
#include "pe/mapped_file.h"
#include "vortane/image_view.h"
#include "vortane/pe_layout.h"

// A DLL that a forwarder or an import thunk named and that could not be
// used: not found, not readable, no PE image, for another machine, or
// without a usable export table. One per DLL, kept by the resolver for the
// whole analysis, so walks and resolutions point at it.
struct UnusableDll {
  enum Reason { kNotFound, kUnreadable, kNotPe, kOtherMachine, kNoExports };
  std::string file;  // as first named, ".dll" added to a name without extension
  std::string path;  // where it was found; empty for kNotFound
  Reason reason = kNotFound;
  // The reason in words, for the trace: "kernelbase.dll not found",
  // "/x/b.dll is no PE image".
  std::string why() const;
};

// What walking a function found: where every path returns, what every
// return pops; or that no path returns; or why its returns are not known.
struct Walk {
  enum State { kReturns, kNoReturn, kUnknown };
  // kUnknown: why.
  enum Reason {
    kNoReason,
    kRecursion,      // the function is being walked already
    kTooLong,        // more code than a walk follows
    kOutsideCode,    // an address outside an executable section
    kBeyondFile,     // code the file holds no bytes of
    kMixedReturns,   // returns that pop different amounts
    kJumpTable,      // a jump table that could not be read
    kIndirectJump,   // an indirect jump that is no import thunk
    kFarTransfer,    // a far transfer or a system call
    kUndecodable,    // no instruction decoded
    kImport,         // a tail jump to an import that could not be described
  };
  State state = kUnknown;
  uint32_t pop = 0;  // kReturns: what every return pops
  Reason reason = kNoReason;
  uint32_t at = 0;          // the address the reason names; kMixedReturns: one amount
  uint32_t other_pop = 0;   // kMixedReturns: the other amount
  std::string import_why;   // kImport: the import and why
  // kImport: the DLL that could not be used, where the chain of imports
  // and forwarders ended in one; else null.
  const UnusableDll* unusable = nullptr;
  int depth = 0;            // the call depth it was walked at

  static Walk unknown(Reason reason, uint32_t at = 0) {
    Walk w;
    w.reason = reason;
    w.at = at;
    return w;
  }
  static Walk mixed(uint32_t pop, uint32_t other) {
    Walk w = unknown(kMixedReturns, pop);
    w.other_pop = other;
    return w;
  }
  static Walk import_failed(std::string why, const UnusableDll* unusable = nullptr) {
    Walk w = unknown(kImport);
    w.import_why = std::move(why);
    w.unusable = unusable;
    return w;
  }
  // The reason in words, for the trace.
  std::string why() const;
};

// An address as the trace prints it: eight hexadecimal digits.
std::string hex(uint32_t value);

// The walks kept with a module, by function RVA: open addressing over
// slots that index the walks, which lie side by side (a module keeps tens
// of thousands: no allocation for each). A reference given out stays good
// until the next walk is kept.
class KeptWalks {
 public:
  // The walk kept for `rva`, or null.
  const Walk* find(uint32_t rva) const;
  // The walk kept for `rva`, a new one if there is none.
  Walk& keep(uint32_t rva);

 private:
  struct Slot {
    uint32_t rva = 0;
    uint32_t walk = 0;  // 1 + its index in walks_; 0: empty
  };
  size_t slot_of(uint32_t rva) const;  // where `rva` is, or the empty slot where it goes
  void grow();
  std::vector<Slot> slots_;  // 2^bits_ of them, at most half used
  unsigned bits_ = 0;
  std::vector<Walk> walks_;
};

struct Module {
  std::string label;   // the file name, for trace lines
  pe::MappedFile file;  // unused for the DLL being processed
  ImageView view{nullptr, 0};
  pe::Headers headers;

  pe::ExportTable exports;
  bool processed = false;  // the DLL being processed

  bool names_indexed = false;
  // name -> export address table index; the names point into the mapping
  std::unordered_map<std::string_view, uint32_t> names;

  bool imports_read = false;
  pe::ImportSlots imports;

  pe::Section last_code;  // the section the last code was read from
  bool has_last_code = false;
  // Code addresses known to be readable: from `begin` up to `end` (0: none),
  // whose bytes lie in the mapping from `bytes` on.
  struct CodeRun {
    uint32_t begin = 0, end = 0;
    const uint8_t* bytes = nullptr;
  } code_run;

  KeptWalks walks;  // function RVA -> what its walk found
  // Functions being walked now, innermost last: a few, as deep as walks nest.
  std::vector<uint32_t> walking;

  bool x86() const { return headers.x86; }
  const pe::SectionTable& sections() const { return headers.sections; }

  // True when export address table entry `e` is a forwarding text.
  bool is_forwarder(uint32_t e) const;

  // Reads the export table through the data directory; false when there is
  // none or it is damaged.
  bool read_exports();

  // The export address table index of `name`, or false.
  bool find_name(const std::string& name, uint32_t* k);

  // What the address table slot at `slot` imports, or null.
  const pe::Import* import_at(uint32_t slot);
};

#endif  // VORTANE_EXPORTS_MODULE_H
