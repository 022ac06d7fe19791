#include "exports/stdcall_walk.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "exports/x86_decode.h"

namespace {

// Bounds on the work for one export.
constexpr int kMaxCallDepth = 3;                    // callees walked to see whether they return
constexpr uint32_t kMaxInstructions = 4096;         // in one function's walk
constexpr uint32_t kMaxExportInstructions = 65536;  // for one export, callees included
constexpr uint32_t kMaxTableEntries = 1024;         // in one jump table

// The first bytes of the compares below, with or without the operand-size
// prefix, looked up instead of compared one by one.
constexpr bool starts_compare(uint8_t b) {
  return b == 0x66 || b == 0x83 || b == 0x80 || b == 0x81 || b == 0x3d || b == 0x3c;
}

struct CompareStarts {
  bool of[256];
};

constexpr CompareStarts make_compare_starts() {
  CompareStarts t{};
  for (int b = 0; b < 256; ++b) t.of[b] = starts_compare(static_cast<uint8_t>(b));
  return t;
}

constexpr CompareStarts kCompareStarts = make_compare_starts();

// cmp reg, imm (83 /7 ib, 81 /7 iz, 3D iz, 3C ib, 80 /7 ib; with or
// without the operand-size prefix): the index of a jump table that
// follows is at most imm, so the table has imm + 1 entries.
void compared_bound(const uint8_t* code, uint8_t length, uint32_t* bound) {
  // Nearly every instruction is none of these: its first byte says so.
  if (length == 0 || !kCompareStarts.of[code[0]]) return;
  auto le = [](const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
  };
  if (length < 2) return;
  const uint8_t op = length > 1 && code[0] == 0x66 ? code[1] : code[0];
  if (op != 0x83 && op != 0x80 && op != 0x81 && op != 0x3d && op != 0x3c) return;
  size_t imm_size = 4;
  if (length > 1 && code[0] == 0x66) {
    ++code;
    --length;
    imm_size = 2;
  }
  uint32_t imm = 0;
  bool reg_form = length >= 2 && (code[1] & 0xf8) == 0xf8;
  if (length == 3 && (code[0] == 0x83 || code[0] == 0x80) && reg_form) {
    imm = code[2] < 0x80 || code[0] == 0x80 ? code[2] : 0xffffffffu;  // 83: sign-extended
  } else if (length == 2 + imm_size && code[0] == 0x81 && reg_form) {
    imm = le(code + 2, imm_size);
  } else if (length == 1 + imm_size && code[0] == 0x3d) {
    imm = le(code + 1, imm_size);
  } else if (length == 2 && code[0] == 0x3c) {
    imm = code[1];
  } else {
    return;
  }
  *bound = imm < kMaxTableEntries ? imm + 1 : 0;
}

Walk::Reason code_outside_run(Module& m, uint32_t rva, const uint8_t** code, size_t* available);

// The bytes of code at `rva`: in an executable section, in the file. On
// failure, why.
inline Walk::Reason code_at(Module& m, uint32_t rva, const uint8_t** code, size_t* available) {
  // Where the last code was read: the run of the section of the last read
  // that the file holds, from there on. A walk stays in it nearly always.
  if (m.code_run.end != 0 && rva >= m.code_run.begin && rva < m.code_run.end) {
    *available = m.code_run.end - rva;
    *code = m.code_run.bytes + (rva - m.code_run.begin);
    return Walk::kNoReason;
  }
  return code_outside_run(m, rva, code, available);
}

// code_at() for an address outside the run of the last read: the section
// that holds it is found, and its run becomes the module's.
Walk::Reason code_outside_run(Module& m, uint32_t rva, const uint8_t** code, size_t* available) {
  // A hostile image may have 65,535 sections: the one of the last read is
  // tried before they are searched.
  pe::Section s = m.last_code;
  if (!(m.has_last_code && s.holds(rva))) {
    if (!m.sections().find(rva, &s)) s = pe::Section();
    m.last_code = s;
    m.has_last_code = true;
    m.code_run.end = 0;  // the run lies in the section of the last read, always
  }
  if (!s.holds(rva) || !s.executable()) return Walk::kOutsideCode;
  uint64_t into = rva - s.virtual_address;
  uint64_t raw = s.size_of_raw_data < s.virtual_size ? s.size_of_raw_data : s.virtual_size;
  uint64_t at = uint64_t{s.pointer_to_raw_data} + into;
  if (into >= raw || at >= m.view.size()) return Walk::kBeyondFile;
  uint64_t n = raw - into;
  if (n > m.view.size() - at) n = m.view.size() - at;
  *code = m.view.bytes(at, n);
  *available = static_cast<size_t>(n);
  // From here to the end of what the file holds of the section.
  m.code_run.begin = rva;
  m.code_run.end = static_cast<uint32_t>(rva + n);
  m.code_run.bytes = *code;
  return Walk::kNoReason;
}

}  // namespace

bool never_returns(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "ExitProcess", "ExitThread", "FreeLibraryAndExitThread", "RtlExitUserProcess",
      "RtlExitUserThread", "RtlRaiseStatus", "RaiseFailFastException", "exit", "_exit",
      "_Exit", "abort", "_amsg_exit", "_CxxThrowException", "longjmp", "_longjmp",
      "__std_terminate", "terminate", "_invalid_parameter_noinfo_noreturn",
      "__stack_chk_fail", "quick_exit", "__wine_spec_unimplemented_stub",
  };
  for (std::string_view n : kNames)
    if (name == n) return true;
  return false;
}

// The instructions one walk has seen. A function's instructions lie close
// together: those within 32 KiB of where the walk started are bits of a
// bitmap (a cache line covers 512 bytes of code), cleared word by word as
// they were set; any further away go to a hashed set.
class StdcallWalker::SeenSet {
 public:
  void clear(uint32_t start) {
    for (uint32_t i = 0; i < touched_count_; ++i) bits_[touched_[i]] = 0;
    touched_count_ = 0;
    base_ = start - kWindow / 2;
    far_.clear();
  }
  // True when `pc` was not in the set.
  bool insert(uint32_t pc) {
    const uint32_t offset = pc - base_;
    if (offset >= kWindow) return far_.insert(pc);
    uint64_t& word = bits_[offset / 64];
    const uint64_t bit = uint64_t{1} << (offset % 64);
    if (word & bit) return false;
    if (word == 0) touched_[touched_count_++] = static_cast<uint16_t>(offset / 64);
    word |= bit;
    return true;
  }

 private:
  // Open addressing over twice as many slots as a walk may decode,
  // emptied by a new generation, not by clearing.
  class Hashed {
   public:
    bool insert(uint32_t pc) {
      for (uint32_t h = (pc * 2654435761u) >> (32 - kBits);; h = (h + 1) & (kSlots - 1)) {
        Slot& s = slots_[h];
        if (s.generation != generation_) {
          s.generation = generation_;
          s.pc = pc;
          return true;
        }
        if (s.pc == pc) return false;
      }
    }
    void clear() {
      if (++generation_ == 0) {
        std::fill(std::begin(slots_), std::end(slots_), Slot());
        generation_ = 1;
      }
    }

   private:
    struct Slot {
      uint32_t pc = 0;
      uint32_t generation = 0;
    };
    static constexpr uint32_t kBits = 13;
    static constexpr uint32_t kSlots = 1u << kBits;
    static_assert(kSlots >= 2 * kMaxInstructions);
    Slot slots_[kSlots];
    uint32_t generation_ = 1;
  };

  static constexpr uint32_t kWindow = 64 * 1024;  // code addresses, one bit each
  static constexpr uint32_t kWords = kWindow / 64;
  uint64_t bits_[kWords] = {};
  uint16_t touched_[kWords] = {};  // the words set since the last clear
  uint32_t touched_count_ = 0;
  uint32_t base_ = 0;
  Hashed far_;
};

StdcallWalker::StdcallWalker(FollowImport follow_import)
    : follow_import_(std::move(follow_import)) {}

StdcallWalker::~StdcallWalker() = default;

void StdcallWalker::start_export() { budget_ = kMaxExportInstructions; }

Walk StdcallWalker::walk(Module& m, uint32_t rva, int depth, int chain) {
  Walk scratch;
  return walk_into(m, rva, depth, chain, &scratch);
}

const Walk& StdcallWalker::walk_into(Module& m, uint32_t rva, int depth, int chain,
                                     Walk* scratch) {
  // A walk made deeper down the calls looked at fewer of its own callees:
  // it stands only for walks at its depth or below.
  const Walk* cached = m.walks.find(rva);
  if (cached != nullptr && cached->depth <= depth) return *cached;
  if (std::find(m.walking.begin(), m.walking.end(), rva) != m.walking.end()) {
    *scratch = Walk::unknown(Walk::kRecursion, rva);
    return *scratch;
  }
  m.walking.push_back(rva);
  bool complete = true;
  *scratch = walk_uncached(m, rva, depth, chain, &complete);
  scratch->depth = depth;
  m.walking.pop_back();
  if (!complete) return *scratch;
  Walk& kept = m.walks.keep(rva);
  kept = std::move(*scratch);
  return kept;
}

// Where a walk is on one path: the instruction at `pc` and what the path
// has found so far.
struct StdcallWalker::Path {
  uint32_t pc = 0;
  uint32_t count = 0;          // instructions of the walk decoded, this path's included
  uint32_t bound = 0;          // entries of a jump table, from the last cmp r32, imm on this path
  x86::Instruction in;         // kTransfer: the instruction at pc
  const uint8_t* code = nullptr;  // kTransfer: its bytes
  Walk::Reason why = Walk::kNoReason;  // kNoCode: why there is none at pc
};

// Follows a path from path->pc while each instruction goes on to the next,
// in a loop of its own that holds what it needs at hand. Stops at the
// first instruction that does anything else (kTransfer, at path->pc), at
// one seen before, when the walk has decoded all it may, or where there
// is no code to read.
StdcallWalker::PathStop StdcallWalker::straight(Module& m, SeenSet& seen, Path* path) {
  uint32_t pc = path->pc, count = path->count, bound = path->bound, budget = budget_;
  // The run of code that code_at() reads through: `size` bytes from `begin`
  // on, at `bytes`.
  const uint8_t* bytes = m.code_run.bytes;
  uint32_t begin = m.code_run.begin;
  uint32_t size = m.code_run.end != 0 ? m.code_run.end - begin : 0;
  PathStop stop;
  for (;;) {
    if (!seen.insert(pc)) {
      stop = PathStop::kSeen;
      break;
    }
    if (++count > kMaxInstructions || budget == 0) {
      stop = PathStop::kTooLong;
      break;
    }
    --budget;
    const uint8_t* code = nullptr;
    size_t available = 0;
    if (pc - begin < size) {
      available = size - (pc - begin);
      code = bytes + (pc - begin);
    } else {
      const uint8_t* there = nullptr;
      size_t left = 0;
      path->why = code_outside_run(m, pc, &there, &left);
      if (path->why != Walk::kNoReason) {
        stop = PathStop::kNoCode;
        break;
      }
      bytes = m.code_run.bytes;
      begin = m.code_run.begin;
      size = m.code_run.end - begin;  // the run just set, never empty
      code = there;
      available = left;
    }
    uint8_t length = x86::plain_length(code, available);
    if (length == 0) {
      x86::decode_transfer(code, available, &path->in);
      if (path->in.flow != x86::Flow::kNext) {
        // No compare: it leaves the bound as it is.
        path->code = code;
        stop = PathStop::kTransfer;
        break;
      }
      length = path->in.length;
    }
    compared_bound(code, length, &bound);
    pc += length;
  }
  path->pc = pc;
  path->count = count;
  path->bound = bound;
  budget_ = budget;
  return stop;
}

Walk StdcallWalker::walk_uncached(Module& m, uint32_t start, int depth, int chain,
                                  bool* complete) {
  // One set and one list of paths to follow per level of nested walks (a
  // callee's walk runs inside its caller's), kept for the next walk at that
  // level, by every walker of the run: one walker walks at a time.
  struct Level {
    SeenSet seen;
    std::vector<uint32_t> pending;
  };
  static std::vector<std::unique_ptr<Level>> levels;
  if (levels.size() <= nesting_) levels.push_back(std::make_unique<Level>());
  SeenSet& seen = levels[nesting_]->seen;
  seen.clear(start);
  std::vector<uint32_t>& pending = levels[nesting_]->pending;
  pending.assign(1, start);
  struct Nest {
    size_t& n;
    explicit Nest(size_t& level) : n(level) { ++n; }
    ~Nest() { --n; }
  } nest(nesting_);
  bool any_return = false;
  uint32_t pop = 0;
  // A callee is walked only to learn whether it returns (when it never
  // does, its caller's path ends after the call): its first return settles
  // that, and the rest of its code is left unread.
  const bool first_return_settles = depth > 0;
  Path path;
  auto returns = [&](uint32_t n) -> bool {
    if (any_return && pop != n) return false;
    any_return = true;
    pop = n;
    return true;
  };
  while (!pending.empty() && !(first_return_settles && any_return)) {
    path.pc = pending.back();
    pending.pop_back();
    path.bound = 0;
    for (;;) {
      const PathStop stop = straight(m, seen, &path);
      if (stop == PathStop::kSeen) break;
      if (stop == PathStop::kTooLong) {
        *complete = false;
        return Walk::unknown(Walk::kTooLong);
      }
      const uint32_t pc = path.pc;
      if (stop == PathStop::kNoCode) return Walk::unknown(path.why, pc);
      const x86::Instruction& in = path.in;
      const uint8_t* code = path.code;
      const uint32_t bound = path.bound;
      uint32_t next = pc + in.length;
      uint32_t target = static_cast<uint32_t>(next + static_cast<uint32_t>(in.displacement));
      bool path_ends = false;
      switch (in.flow) {
        case x86::Flow::kNext:
          break;
        case x86::Flow::kReturn:
          if (!returns(in.pop)) return Walk::mixed(pop, in.pop);
          path_ends = true;
          break;
        case x86::Flow::kJump:
          next = target;
          break;
        case x86::Flow::kBranch:
          pending.push_back(target);
          break;
        case x86::Flow::kCall:
          if (target != next && depth < kMaxCallDepth) {
            Walk scratch;
            path_ends = walk_into(m, target, depth + 1, chain, &scratch).state == Walk::kNoReturn;
          }
          break;
        case x86::Flow::kCallIndirect:
          if (in.absolute) {
            const pe::Import* import = m.import_at(in.disp32 - m.headers.image_base);
            path_ends = import != nullptr && !import->by_ordinal && never_returns(import->name);
          }
          break;
        case x86::Flow::kJumpIndirect: {
          if (in.table) {
            // A switch: every target in its table is followed.
            if (!jump_table(m, in.disp32 - m.headers.image_base, bound, &pending))
              return Walk::unknown(Walk::kJumpTable, pc);
            path_ends = true;
            break;
          }
          const pe::Import* import =
              in.absolute ? m.import_at(in.disp32 - m.headers.image_base) : nullptr;
          if (import == nullptr) return Walk::unknown(Walk::kIndirectJump, pc);
          Walk callee = follow_import_(m, *import, chain, complete);
          if (callee.state == Walk::kUnknown) return callee;
          if (callee.state == Walk::kReturns && !returns(callee.pop))
            return Walk::mixed(pop, callee.pop);
          path_ends = true;
          break;
        }
        case x86::Flow::kStop:
          path_ends = true;
          break;
        case x86::Flow::kOther:
          return Walk::unknown(Walk::kFarTransfer, pc);
        case x86::Flow::kInvalid:
          return Walk::unknown(Walk::kUndecodable, pc);
      }
      if (path_ends) {
        // After a call that never returns, or a breakpoint, the compiler
        // may still have left the function's epilogue: its return counts.
        bool after_call = in.flow == x86::Flow::kCall || in.flow == x86::Flow::kCallIndirect ||
                          (in.flow == x86::Flow::kStop && in.length == 1 && code[0] == 0xcc);
        uint32_t n = 0;
        if (after_call && epilogue_return(m, next, &n) && !returns(n)) return Walk::mixed(pop, n);
        break;
      }
      path.pc = next;
    }
  }
  Walk w;
  w.state = any_return ? Walk::kReturns : Walk::kNoReturn;
  w.pop = pop;
  return w;
}

// The targets of the jump table at `rva` (absolute addresses), onto
// `pending`: `bound` entries when a compare gave them, else up to the
// first that is no code address.
bool StdcallWalker::jump_table(Module& m, uint32_t rva, uint32_t bound,
                               std::vector<uint32_t>* pending) {
  uint32_t limit = bound != 0 ? bound : kMaxTableEntries;
  uint32_t found = 0;
  for (uint32_t i = 0; i < limit; ++i) {
    uint64_t at = 0;
    const uint8_t* code = nullptr;
    size_t available = 0;
    if (!m.sections().place(rva + 4 * i, 4, &at)) break;
    uint32_t target = m.view.u32(at) - m.headers.image_base;
    if (code_at(m, target, &code, &available) != Walk::kNoReason) break;
    pending->push_back(target);
    ++found;
  }
  return found != 0 && (bound == 0 || found == bound);
}

// True when the code at `pc` is an epilogue (leave, pops, stack pointer
// restored) that ends in a return: *pop is what the return pops.
bool StdcallWalker::epilogue_return(Module& m, uint32_t pc, uint32_t* pop) {
  for (int i = 0; i < 8; ++i) {
    const uint8_t* code = nullptr;
    size_t available = 0;
    if (code_at(m, pc, &code, &available) != Walk::kNoReason) return false;
    x86::Instruction in = x86::decode(code, available);
    if (in.flow == x86::Flow::kReturn) {
      *pop = in.pop;
      return true;
    }
    if (in.flow != x86::Flow::kNext) return false;
    uint8_t b0 = code[0], b1 = in.length > 1 ? code[1] : 0;
    bool restores = b0 == 0xc9 ||                                        // leave
                    (in.length == 1 && b0 >= 0x58 && b0 <= 0x5f) ||      // pop r32
                    ((b0 == 0x83 || b0 == 0x81) && b1 == 0xc4) ||        // add esp, imm
                    (b0 == 0x89 && b1 == 0xec) || (b0 == 0x8b && b1 == 0xe5) ||  // mov esp, ebp
                    (b0 == 0x8d && (b1 == 0x65 || b1 == 0xa5));          // lea esp, [ebp+d]
    if (!restores) return false;
    pc += in.length;
  }
  return false;
}
