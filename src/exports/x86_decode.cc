#include "exports/x86_decode.h"

#include <cstring>

namespace x86 {
namespace {

constexpr size_t kMaxLength = 15;

// What follows an opcode: a ModRM byte (with its SIB and displacement), and
// an immediate of some kind.
enum Imm : uint8_t {
  kNone,
  kIb,     // 1 byte
  kIw,     // 2 bytes
  kIz,     // 4 bytes, 2 with the operand-size prefix
  kIwIb,   // enter: 3 bytes
  kFar,    // ptr16:32, ptr16:16 with the operand-size prefix
  kMoffs,  // 4 bytes, 2 with the address-size prefix
  kRel8,
  kRel32,  // 4 bytes (a 16-bit form is not followed)
  kTestIb,  // F6: an Ib for test (ModRM.reg 0 and 1) only
  kTestIz,  // F7: an Iz for test (ModRM.reg 0 and 1) only
};

struct Form {
  bool modrm = false;
  Imm imm = kNone;
  bool valid = true;
};

constexpr Form one_byte_form(uint8_t op) {
  if (op < 0x40) {
    switch (op & 7) {
      case 0: case 1: case 2: case 3: return {true, kNone};
      case 4: return {false, kIb};
      case 5: return {false, kIz};
      default: return {false, kNone};  // push/pop segment, daa/das/aaa/aas
    }
  }
  if (op < 0x62) return {false, kNone};  // inc, dec, push, pop, pusha, popa
  if (op >= 0x70 && op <= 0x7f) return {false, kRel8};
  if (op >= 0x84 && op <= 0x8f) return {true, kNone};  // test, xchg, mov, lea, pop r/m
  if (op >= 0x90 && op <= 0x99) return {false, kNone};
  if (op >= 0xb0 && op <= 0xb7) return {false, kIb};
  if (op >= 0xb8 && op <= 0xbf) return {false, kIz};
  if (op >= 0xd8 && op <= 0xdf) return {true, kNone};  // x87
  switch (op) {
    case 0x62: case 0x63: return {true, kNone};
    case 0x68: return {false, kIz};
    case 0x69: return {true, kIz};
    case 0x6a: return {false, kIb};
    case 0x6b: return {true, kIb};
    case 0x6c: case 0x6d: case 0x6e: case 0x6f: return {false, kNone};
    case 0x80: case 0x82: case 0x83: return {true, kIb};
    case 0x81: return {true, kIz};
    case 0x9a: return {false, kFar};
    case 0x9b: case 0x9c: case 0x9d: case 0x9e: case 0x9f: return {false, kNone};
    case 0xa0: case 0xa1: case 0xa2: case 0xa3: return {false, kMoffs};
    case 0xa8: return {false, kIb};
    case 0xa9: return {false, kIz};
    case 0xc0: case 0xc1: return {true, kIb};
    case 0xc2: return {false, kIw};
    case 0xc3: return {false, kNone};
    case 0xc4: case 0xc5: return {true, kNone};
    case 0xc6: return {true, kIb};
    case 0xc7: return {true, kIz};
    case 0xc8: return {false, kIwIb};
    case 0xc9: return {false, kNone};
    case 0xca: return {false, kIw};
    case 0xcb: case 0xcc: return {false, kNone};
    case 0xcd: return {false, kIb};
    case 0xce: case 0xcf: return {false, kNone};
    case 0xd0: case 0xd1: case 0xd2: case 0xd3: return {true, kNone};
    case 0xd4: case 0xd5: return {false, kIb};
    case 0xd6: case 0xd7: return {false, kNone};
    case 0xe0: case 0xe1: case 0xe2: case 0xe3: return {false, kRel8};
    case 0xe4: case 0xe5: case 0xe6: case 0xe7: return {false, kIb};
    case 0xe8: case 0xe9: return {false, kRel32};
    case 0xea: return {false, kFar};
    case 0xeb: return {false, kRel8};
    case 0xec: case 0xed: case 0xee: case 0xef: return {false, kNone};
    case 0xf1: case 0xf4: case 0xf5: return {false, kNone};
    case 0xf6: return {true, kTestIb};
    case 0xf7: return {true, kTestIz};
    case 0xf8: case 0xf9: case 0xfa: case 0xfb: case 0xfc: case 0xfd: return {false, kNone};
    case 0xfe: case 0xff: return {true, kNone};
    default: break;
  }
  // 0xa4-0xa7, 0xaa-0xaf: string instructions.
  if (op >= 0xa4 && op <= 0xaf) return {false, kNone};
  return {false, kNone, false};
}

constexpr Form two_byte_form(uint8_t op) {
  if (op >= 0x80 && op <= 0x8f) return {false, kRel32};
  if (op >= 0xc8 && op <= 0xcf) return {false, kNone};  // bswap
  switch (op) {
    case 0x04: case 0x0a: case 0x0c: case 0x36: case 0x39:
    case 0x3b: case 0x3c: case 0x3d: case 0x3e: case 0x3f:
    case 0x7a: case 0x7b: case 0xa6: case 0xa7:
      return {false, kNone, false};
    case 0x05: case 0x06: case 0x07: case 0x08: case 0x09: case 0x0b: case 0x0e:
    case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x37:
    case 0x77: case 0xa0: case 0xa1: case 0xa2: case 0xa8: case 0xa9: case 0xaa:
      return {false, kNone};
    case 0x0f:  // 3DNow!: the opcode byte comes as an immediate
    case 0x70: case 0x71: case 0x72: case 0x73:
    case 0xa4: case 0xac: case 0xba:
    case 0xc2: case 0xc4: case 0xc5: case 0xc6:
      return {true, kIb};
    default:
      return {true, kNone};
  }
}

// The forms of every one-byte and every 0F opcode, worked out once when
// compiling: a lookup per instruction instead of the chains of tests above.
struct FormTables {
  Form one_byte[256];
  Form two_byte[256];
};

constexpr FormTables make_form_tables() {
  FormTables t{};
  for (int op = 0; op < 256; ++op) {
    t.one_byte[op] = one_byte_form(static_cast<uint8_t>(op));
    t.two_byte[op] = two_byte_form(static_cast<uint8_t>(op));
  }
  return t;
}

constexpr FormTables kForms = make_form_tables();

// VEX and EVEX maps: 1 is 0F, 2 is 0F 38, 3 is 0F 3A.
Form vex_form(unsigned map, uint8_t op) {
  if (map == 1) {
    if (op == 0x77) return {false, kNone};  // vzeroupper, vzeroall
    Form f = kForms.two_byte[op];
    if (!f.valid || !f.modrm) return {false, kNone, false};
    return f;
  }
  if (map == 2) return {true, kNone};
  if (map == 3) return {true, kIb};
  return {false, kNone, false};
}

// What an opcode does to the flow of control, looked up like its form.
enum Transfer : uint8_t {
  kPlain,       // on to the next instruction
  kRet,         // ret
  kRetPop,      // ret imm16
  kJmp,         // jmp rel8/rel32
  kCallRel,     // call rel32
  kJcc,         // jcc rel8/rel32
  kLoop,        // loop, loope, loopne, jecxz: jcxz and loop on cx are not followed
  kHalt,        // int3, hlt, ud2
  kInt,         // int imm8: int 29h ends the path
  kFarOrSys,    // far transfers, iret, syscall, sysenter...
  kGroup5,      // FF: by ModRM.reg, call, jmp, far ones or inc/dec/push
};

constexpr Transfer one_byte_transfer(uint8_t op) {
  if (op >= 0x70 && op <= 0x7f) return kJcc;
  switch (op) {
    case 0xc3: return kRet;
    case 0xc2: return kRetPop;
    case 0xe9: case 0xeb: return kJmp;
    case 0xe8: return kCallRel;
    case 0xe0: case 0xe1: case 0xe2: case 0xe3: return kLoop;
    case 0xcc: case 0xf4: return kHalt;
    case 0xcd: return kInt;
    case 0x9a: case 0xea: case 0xca: case 0xcb: case 0xcf: return kFarOrSys;
    case 0xff: return kGroup5;
    default: return kPlain;
  }
}

constexpr Transfer two_byte_transfer(uint8_t op) {
  if (op >= 0x80 && op <= 0x8f) return kJcc;
  switch (op) {
    case 0x0b: return kHalt;                                     // ud2
    case 0x05: case 0x07: case 0x34: case 0x35: return kFarOrSys;  // syscall, sysret, sysenter, sysexit
    default: return kPlain;
  }
}

constexpr bool is_prefix(uint8_t op) {
  return op == 0x66 || op == 0x67 || op == 0xf0 || op == 0xf2 || op == 0xf3 || op == 0x26 ||
         op == 0x2e || op == 0x36 || op == 0x3e || op == 0x64 || op == 0x65;
}

struct TransferTables {
  Transfer one_byte[256];
  Transfer two_byte[256];
  bool prefix[256];
};

constexpr TransferTables make_transfer_tables() {
  TransferTables t{};
  for (int op = 0; op < 256; ++op) {
    t.one_byte[op] = one_byte_transfer(static_cast<uint8_t>(op));
    t.two_byte[op] = two_byte_transfer(static_cast<uint8_t>(op));
    t.prefix[op] = is_prefix(static_cast<uint8_t>(op));
  }
  return t;
}

constexpr TransferTables kTransfers = make_transfer_tables();

// No instruction, prefixes included, reads further than kReach from its
// start before it is found longer than kMaxLength: up to 14 prefixes, 0F
// and two more opcode bytes or an EVEX prefix, ModRM, SIB, a 32-bit
// displacement and a far pointer's 6 bytes stay below 30.
using detail::kReach;
static_assert(kReach >= 30);

// The tables behind plain_length(): the one-byte opcodes that are no
// prefix, no escape to other opcodes (0F, VEX, EVEX, XOP), transfer no
// control, and whose immediate has one size whatever their ModRM says; F6,
// F7 and FF by ModRM.reg; and the 0F opcodes of that kind.
constexpr uint8_t immediate_size(Imm imm) {
  switch (imm) {
    case kNone: return 0;
    case kIb: return 1;
    case kIw: return 2;
    case kIz: case kMoffs: return 4;
    case kIwIb: return 3;
    default: return detail::kNotPlain;  // far pointers, relative targets, F6/F7's test
  }
}

constexpr uint8_t plain_opcode(uint8_t op) {
  if (op == 0xf6) return detail::kQuickTestIb;
  if (op == 0xf7) return detail::kQuickTestIz;
  if (op == 0xff) return detail::kQuickGroup5;
  if (is_prefix(op) || op == 0x0f || op == 0xc4 || op == 0xc5 || op == 0x62 || op == 0x8f)
    return detail::kNotPlain;
  const Form f = one_byte_form(op);
  const uint8_t imm = immediate_size(f.imm);
  if (!f.valid || one_byte_transfer(op) != kPlain || imm == detail::kNotPlain)
    return detail::kNotPlain;
  return static_cast<uint8_t>(imm | (f.modrm ? detail::kHasModRM : 0));
}

// 0F 38 and 0F 3A lead to more opcode bytes; 0F 20 to 0F 27 take a
// register whatever their ModRM's mod says.
constexpr uint8_t plain_0f_opcode(uint8_t op) {
  if (op == 0x38 || op == 0x3a || (op >= 0x20 && op <= 0x27)) return detail::kNotPlain;
  const Form f = two_byte_form(op);
  const uint8_t imm = immediate_size(f.imm);
  if (!f.valid || two_byte_transfer(op) != kPlain || imm == detail::kNotPlain)
    return detail::kNotPlain;
  return static_cast<uint8_t>(imm | (f.modrm ? detail::kHasModRM : 0));
}

constexpr uint8_t modrm_length(uint8_t modrm) {
  const uint8_t mod = modrm >> 6, rm = modrm & 7;
  if (mod == 3) return 1;
  uint8_t n = 1 + (rm == 4 ? 1 : 0);
  if (mod == 1) n += 1;
  if (mod == 2 || (mod == 0 && rm == 5)) n += 4;
  return n;
}

constexpr detail::QuickTables make_quick_tables() {
  detail::QuickTables t{};
  for (int b = 0; b < 256; ++b) {
    t.plain[b] = plain_opcode(static_cast<uint8_t>(b));
    t.plain_0f[b] = plain_0f_opcode(static_cast<uint8_t>(b));
    t.modrm[b] = modrm_length(static_cast<uint8_t>(b));
  }
  return t;
}

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

namespace detail {

constexpr QuickTables kQuick = make_quick_tables();

// The bytes are read in place when kReach of them are there, else from a
// copy of the first kMaxLength padded with zeros: either way an instruction
// that goes on past the bytes it may read comes out longer than they are,
// and is invalid, as if the read past them had failed.
Instruction decode_any(const uint8_t* code, size_t available) {
  const size_t limit = available < kMaxLength ? available : kMaxLength;
  uint8_t padded[kReach];
  const uint8_t* p = code;
  if (available < kReach) {
    std::memset(padded, 0, sizeof padded);
    std::memcpy(padded, code, limit);
    p = padded;
  }
  size_t at = 0;
  bool operand16 = false, address16 = false;
  // Prefixes, any number of them, within the 15-byte limit.
  while (at < limit && kTransfers.prefix[p[at]]) {
    operand16 |= p[at] == 0x66;
    address16 |= p[at] == 0x67;
    ++at;
  }
  if (at >= limit) return Instruction();
  uint8_t op = p[at++];

  Form form;
  bool two_byte = false;
  if (op == 0x0f) {
    two_byte = true;
    op = p[at++];
    if (op == 0x38) {
      ++at;
      form = {true, kNone};
    } else if (op == 0x3a) {
      ++at;
      form = {true, kIb};
    } else {
      form = kForms.two_byte[op];
    }
  } else if ((op == 0xc4 || op == 0xc5 || op == 0x62) && (p[at] >> 6) == 3) {
    // In 32-bit code LES, LDS and BOUND take a memory operand: a register
    // form is a VEX or EVEX prefix.
    unsigned map = 1;
    if (op == 0xc5) {
      at += 1;
    } else if (op == 0xc4) {
      map = p[at] & 0x1f;
      at += 2;
    } else {
      map = p[at] & 0x07;
      at += 3;
    }
    uint8_t vop = p[at++];
    // Its ModRM and immediate (none, or one byte) are read below like any
    // other's; `op` stays the prefix, which transfers no control.
    form = vex_form(map, vop);
  } else if (op == 0x8f && ((p[at] >> 3) & 7) != 0) {
    return Instruction();  // XOP: not decoded
  } else {
    form = kForms.one_byte[op];
  }
  if (!form.valid) return Instruction();

  // The ModRM byte and what it brings: SIB and displacement.
  uint8_t reg = 0;
  bool memory = false, absolute = false, table = false;
  uint32_t disp32 = 0;
  if (form.modrm) {
    const uint8_t b = p[at++];
    const uint8_t mod = b >> 6, rm = b & 7;
    reg = (b >> 3) & 7;
    memory = mod != 3;
    if (two_byte && op >= 0x20 && op <= 0x27) {
      // Moves to and from control and debug registers: always registers,
      // whatever the mod bits say.
      memory = false;
      reg = 0;
    } else if (!memory) {
    } else if (address16) {
      if (mod == 0 && rm == 6) at += 2;
      else if (mod == 1) at += 1;
      else if (mod == 2) at += 2;
    } else {
      bool no_base = false;
      if (rm == 4) {
        const uint8_t sib = p[at++];
        no_base = (sib & 7) == 5 && mod == 0;
        table = no_base && (sib >> 6) == 2 && ((sib >> 3) & 7) != 4;
      } else if (mod == 0 && rm == 5) {
        absolute = true;
        no_base = true;
      }
      if (mod == 1) {
        at += 1;
      } else if (mod == 2 || no_base) {
        disp32 = le32(p + at);
        at += 4;
      }
    }
  }
  int64_t value = 0;
  switch (form.imm) {
    case kNone: break;
    case kIb: case kRel8: value = static_cast<int8_t>(p[at]); at += 1; break;
    case kIw: value = static_cast<int16_t>(le16(p + at)); at += 2; break;
    case kIz: at += operand16 ? 2 : 4; break;
    case kIwIb: at += 3; break;
    case kFar: at += operand16 ? 4 : 6; break;
    case kMoffs: at += address16 ? 2 : 4; break;
    case kRel32:
      if (operand16) return Instruction();  // a 16-bit target: not followed
      value = static_cast<int32_t>(le32(p + at));
      at += 4;
      break;
    case kTestIb: if (reg < 2) at += 1; break;
    case kTestIz: if (reg < 2) at += operand16 ? 2 : 4; break;
  }
  if (at > limit) return Instruction();

  Instruction out;
  out.length = static_cast<uint8_t>(at);
  out.flow = Flow::kNext;
  switch (two_byte ? kTransfers.two_byte[op] : kTransfers.one_byte[op]) {
    case kPlain: break;
    case kRet: out.flow = Flow::kReturn; break;
    case kRetPop:
      out.flow = Flow::kReturn;
      out.pop = static_cast<uint16_t>(value);
      break;
    case kJmp: out.flow = Flow::kJump; out.displacement = value; break;
    case kCallRel: out.flow = Flow::kCall; out.displacement = value; break;
    case kJcc: out.flow = Flow::kBranch; out.displacement = value; break;
    case kLoop:
      if (address16) { out.flow = Flow::kOther; break; }  // jcxz, loop on cx
      out.flow = Flow::kBranch;
      out.displacement = value;
      break;
    case kHalt: out.flow = Flow::kStop; break;
    case kInt: if (value == 0x29) out.flow = Flow::kStop; break;  // __fastfail
    case kFarOrSys: out.flow = Flow::kOther; break;
    case kGroup5:
      if (reg == 2 || reg == 4) {
        if (operand16 || address16) { out.flow = Flow::kOther; break; }
        out.flow = reg == 2 ? Flow::kCallIndirect : Flow::kJumpIndirect;
        out.memory = memory;
        out.absolute = absolute;
        out.table = table;
        out.disp32 = disp32;
      } else if (reg == 3 || reg == 5) {
        out.flow = Flow::kOther;  // far call or jump through memory
      } else if (reg == 7) {
        return Instruction();
      }
      break;
  }
  return out;
}

}  // namespace detail
}  // namespace x86
