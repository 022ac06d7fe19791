// -d's walk of x86 code: from a function's entry along jumps, branches and
// switch tables to every return, to learn what its returns pop (its stdcall
// size). Calls are followed a few levels down to see whether they return;
// a tail jump through an import slot is handed to whoever knows the DLLs.
#ifndef VORTANE_EXPORTS_STDCALL_WALK_H
#define VORTANE_EXPORTS_STDCALL_WALK_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exports/module.h"

// Imported functions that never come back: a call to one ends the path.
bool never_returns(std::string_view name);

class StdcallWalker {
 public:
  // Describes the function an import slot of `from` leads to, in its own
  // DLL: given by whoever knows the DLLs. `chain` counts the forwarders and
  // thunks followed so far; `*complete` is cleared when the answer came
  // from a walk cut short.
  using FollowImport =
      std::function<Walk(const Module& from, const pe::Import& import, int chain, bool* complete)>;

  explicit StdcallWalker(FollowImport follow_import);
  ~StdcallWalker();
  StdcallWalker(const StdcallWalker&) = delete;
  StdcallWalker& operator=(const StdcallWalker&) = delete;

  // The instructions that the walks for one export may decode, callees and
  // imports included.
  void start_export();

  // Walks the function at `rva` in `m`. `depth` counts the callees walked
  // on the way here, `chain` the forwarders and thunks followed. A walk that
  // was not cut short is kept with the module. A callee's walk (depth > 0)
  // ends at the first return it finds: it tells only whether the callee
  // returns.
  Walk walk(Module& m, uint32_t rva, int depth, int chain);

 private:
  // walk(): the walk kept with the module, or *scratch when it is not kept.
  const Walk& walk_into(Module& m, uint32_t rva, int depth, int chain, Walk* scratch);
  class SeenSet;
  struct Path;
  enum class PathStop { kTransfer, kSeen, kTooLong, kNoCode };
  Walk walk_uncached(Module& m, uint32_t start, int depth, int chain, bool* complete);
  PathStop straight(Module& m, SeenSet& seen, Path* path);
  bool jump_table(Module& m, uint32_t rva, uint32_t bound, std::vector<uint32_t>* pending);
  bool epilogue_return(Module& m, uint32_t pc, uint32_t* pop);

  FollowImport follow_import_;
  uint32_t budget_ = 0;                             // instructions left for this export
  size_t nesting_ = 0;
};

#endif  // VORTANE_EXPORTS_STDCALL_WALK_H
