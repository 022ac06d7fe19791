// An instruction-length decoder for 32-bit x86 code, over any bytes: it
// tells how long the instruction at hand is and, for the instructions that
// change the flow of control, where control goes. Everything else about an
// instruction is skipped over, not understood.
#ifndef VORTANE_EXPORTS_X86_DECODE_H
#define VORTANE_EXPORTS_X86_DECODE_H

#include <cstddef>
#include <cstdint>

namespace x86 {

enum class Flow : uint8_t {
  kNext,          // control goes on to the next instruction
  kReturn,        // ret, or ret imm16 (pops `pop` bytes of arguments)
  kJump,          // jmp rel8/rel32: to `target`
  kBranch,        // jcc, loop, jecxz: to `target` or on
  kCall,          // call rel32: to `target`, then on
  kCallIndirect,  // call r/m32
  kJumpIndirect,  // jmp r/m32
  kStop,          // int3, hlt, ud2, int 29h: this path ends here
  kOther,         // far transfers, iret, sysenter...: not followed
  kInvalid,       // no valid instruction here, or it runs past the bytes given
};

struct Instruction {
  uint8_t length = 0;
  Flow flow = Flow::kInvalid;
  uint16_t pop = 0;         // kReturn: the bytes ret N pops
  int64_t displacement = 0;  // kJump, kBranch, kCall: target - (address + length)
  // kCallIndirect and kJumpIndirect through memory: the ModRM operand.
  bool memory = false;      // a memory operand (else a register)
  bool absolute = false;    // [disp32] alone: no base, no index
  bool table = false;       // [index*4 + disp32]: no base, scale 4
  uint32_t disp32 = 0;      // the displacement of those two forms
};

namespace detail {

// No instruction reads further than this many bytes from its start before
// it is found longer than the 15 an instruction may have.
constexpr size_t kReach = 40;

// Looked up by the first byte of an instruction, `plain` (by the byte
// after 0F, `plain_0f`): when it is an opcode, with no prefix before it,
// that transfers no control and whose length its ModRM alone settles, the
// size of its immediate, with kHasModRM added when a ModRM follows; for F6
// and F7 (an immediate for test alone) and FF (inc, dec and push go on),
// what ModRM.reg decides; else kNotPlain. Looked up by a ModRM byte,
// `modrm`: the bytes it brings in 32-bit addressing (itself, a SIB, a
// displacement), but for the displacement of a SIB without base.
constexpr uint8_t kHasModRM = 0x80;
constexpr uint8_t kQuickTestIb = 0xf0;
constexpr uint8_t kQuickTestIz = 0xf1;
constexpr uint8_t kQuickGroup5 = 0xf2;
constexpr uint8_t kNotPlain = 0xff;
struct QuickTables {
  uint8_t plain[256];
  uint8_t plain_0f[256];
  uint8_t modrm[256];
};
extern const QuickTables kQuick;

Instruction decode_any(const uint8_t* code, size_t available);

}  // namespace detail

// The length of the instruction at `code` when it is one that goes on to
// the next and a table alone tells its length: an opcode without prefix,
// its ModRM and its immediate, with room to spare after it. Else 0: the
// instruction needs decode().
inline uint8_t plain_length(const uint8_t* code, size_t available) {
  using namespace detail;
  if (available < kReach) return 0;
  size_t length = 1;  // the opcode's bytes
  uint8_t plain = kQuick.plain[code[0]];
  if (code[0] == 0x0f) {
    plain = kQuick.plain_0f[code[1]];
    length = 2;
  }
  if (plain == kNotPlain) return 0;
  const uint8_t* operand = code + length;  // its ModRM, when it has one
  const uint8_t modrm = operand[0];
  size_t immediate = 0;
  if (plain < kQuickTestIb) {
    immediate = plain & ~kHasModRM;
    if (!(plain & kHasModRM)) return static_cast<uint8_t>(length + immediate);
  } else {
    const uint8_t reg = (modrm >> 3) & 7;
    if (plain == kQuickGroup5) {
      if (reg != 0 && reg != 1 && reg != 6) return 0;  // transfers, and FF /7
    } else if (reg < 2) {
      immediate = plain == kQuickTestIb ? 1 : 4;
    }
  }
  length += kQuick.modrm[modrm] + immediate;
  if ((modrm & 0xc7) == 0x04 && (operand[1] & 7) == 5) length += 4;  // [index*s + disp32]
  return static_cast<uint8_t>(length);
}

void decode_transfer(const uint8_t* code, size_t available, Instruction* out);

// Decodes the instruction that starts at `code`, of which `available` bytes
// may be read. Never reads beyond them; an instruction that would need more
// (or more than 15 bytes) is kInvalid.
//
// Most instructions a walk meets are a plain opcode, a ModRM and an
// immediate, or a relative transfer: they are decoded here, where the walk
// has them without a call; every other instruction is decoded in full.
inline Instruction decode(const uint8_t* code, size_t available) {
  Instruction out;
  if (const uint8_t length = plain_length(code, available)) {
    out.length = length;
    out.flow = Flow::kNext;
    return out;
  }
  decode_transfer(code, available, &out);
  return out;
}

// decode() for an instruction that plain_length() does not know, into
// *out field by field (a walk reads it from there at once: a record built
// elsewhere and copied would be read back before its bytes settled).
inline void decode_transfer(const uint8_t* code, size_t available, Instruction* out) {
  if (available >= detail::kReach) {
    // The transfers a walk meets most: relative jumps, branches and calls,
    // and ret.
    const uint8_t op = code[0];
    int64_t displacement = 0;
    Flow flow = Flow::kInvalid;
    uint8_t length = 0;
    uint16_t pop = 0;
    if ((op & 0xf0) == 0x70 || op == 0xeb) {
      length = 2;
      flow = op == 0xeb ? Flow::kJump : Flow::kBranch;
      displacement = static_cast<int8_t>(code[1]);
    } else if (op == 0xe8 || op == 0xe9) {
      length = 5;
      flow = op == 0xe8 ? Flow::kCall : Flow::kJump;
      displacement = static_cast<int32_t>(
          static_cast<uint32_t>(code[1]) | static_cast<uint32_t>(code[2]) << 8 |
          static_cast<uint32_t>(code[3]) << 16 | static_cast<uint32_t>(code[4]) << 24);
    } else if (op == 0x0f && (code[1] & 0xf0) == 0x80) {
      length = 6;
      flow = Flow::kBranch;
      displacement = static_cast<int32_t>(
          static_cast<uint32_t>(code[2]) | static_cast<uint32_t>(code[3]) << 8 |
          static_cast<uint32_t>(code[4]) << 16 | static_cast<uint32_t>(code[5]) << 24);
    } else if (op == 0xc3 || op == 0xc2) {
      length = op == 0xc3 ? 1 : 3;
      flow = Flow::kReturn;
      if (op == 0xc2) pop = static_cast<uint16_t>(code[1] | code[2] << 8);
    }
    if (length != 0) {
      out->length = length;
      out->flow = flow;
      out->pop = pop;
      out->displacement = displacement;
      out->memory = out->absolute = out->table = false;
      out->disp32 = 0;
      return;
    }
  }
  *out = detail::decode_any(code, available);
}

}  // namespace x86

#endif  // VORTANE_EXPORTS_X86_DECODE_H
