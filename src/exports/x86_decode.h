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

// Decodes the instruction that starts at `code`, of which `available` bytes
// may be read. Never reads beyond them; an instruction that would need more
// (or more than 15 bytes) is kInvalid.
Instruction decode(const uint8_t* code, size_t available);

}  // namespace x86

#endif  // VORTANE_EXPORTS_X86_DECODE_H
