#include "exports/x86_decode.h"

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

class Reader {
 public:
  Reader(const uint8_t* code, size_t available)
      : code_(code), limit_(available < kMaxLength ? available : kMaxLength) {}
  bool take(uint8_t* b) {
    if (at_ >= limit_) return false;
    *b = code_[at_++];
    return true;
  }
  bool peek(uint8_t* b) const {
    if (at_ >= limit_) return false;
    *b = code_[at_];
    return true;
  }
  bool skip(size_t n) {
    if (limit_ - at_ < n) return false;
    at_ += n;
    return true;
  }
  // A little-endian value of `n` bytes (1, 2 or 4), sign-extended.
  bool take_signed(size_t n, int64_t* v) {
    if (limit_ - at_ < n) return false;
    uint32_t u = 0;
    for (size_t i = 0; i < n; ++i) u |= static_cast<uint32_t>(code_[at_ + i]) << (8 * i);
    at_ += n;
    if (n == 1) *v = static_cast<int8_t>(u);
    else if (n == 2) *v = static_cast<int16_t>(u);
    else *v = static_cast<int32_t>(u);
    return true;
  }
  size_t at() const { return at_; }

 private:
  const uint8_t* code_;
  size_t limit_;
  size_t at_ = 0;
};

struct ModRM {
  uint8_t mod = 0, reg = 0, rm = 0;
  bool memory = false, absolute = false, table = false;
  uint32_t disp32 = 0;
};

// The ModRM byte and what it brings: SIB and displacement.
bool read_modrm(Reader& r, bool address16, ModRM* m) {
  uint8_t b;
  if (!r.take(&b)) return false;
  m->mod = b >> 6;
  m->reg = (b >> 3) & 7;
  m->rm = b & 7;
  m->memory = m->mod != 3;
  if (!m->memory) return true;
  if (address16) {
    if (m->mod == 0 && m->rm == 6) return r.skip(2);
    if (m->mod == 1) return r.skip(1);
    if (m->mod == 2) return r.skip(2);
    return true;
  }
  bool no_base = false;
  if (m->rm == 4) {
    uint8_t sib;
    if (!r.take(&sib)) return false;
    no_base = (sib & 7) == 5 && m->mod == 0;
    m->table = no_base && (sib >> 6) == 2 && ((sib >> 3) & 7) != 4;
  } else if (m->mod == 0 && m->rm == 5) {
    m->absolute = true;
    no_base = true;
  }
  if (m->mod == 1) return r.skip(1);
  if (m->mod == 2 || no_base) {
    int64_t d;
    if (!r.take_signed(4, &d)) return false;
    m->disp32 = static_cast<uint32_t>(d);
  }
  return true;
}

}  // namespace

Instruction decode(const uint8_t* code, size_t available) {
  Instruction out;
  Reader r(code, available);
  bool operand16 = false, address16 = false;
  uint8_t op;
  // Prefixes, any number of them, within the 15-byte limit.
  for (;;) {
    if (!r.take(&op)) return out;
    if (op == 0x66) operand16 = true;
    else if (op == 0x67) address16 = true;
    else if (op == 0xf0 || op == 0xf2 || op == 0xf3 || op == 0x26 || op == 0x2e || op == 0x36 ||
             op == 0x3e || op == 0x64 || op == 0x65) {
    } else {
      break;
    }
  }

  Form form;
  bool two_byte = false;
  uint8_t peeked;
  if (op == 0x0f) {
    two_byte = true;
    if (!r.take(&op)) return out;
    if (op == 0x38) {
      if (!r.skip(1)) return out;
      form = {true, kNone};
    } else if (op == 0x3a) {
      if (!r.skip(1)) return out;
      form = {true, kIb};
    } else {
      form = kForms.two_byte[op];
    }
  } else if ((op == 0xc4 || op == 0xc5 || op == 0x62) && r.peek(&peeked) && (peeked >> 6) == 3) {
    // In 32-bit code LES, LDS and BOUND take a memory operand: a register
    // form is a VEX or EVEX prefix.
    unsigned map = 1;
    uint8_t p;
    if (op == 0xc5) {
      if (!r.skip(1)) return out;
    } else if (op == 0xc4) {
      if (!r.take(&p) || !r.skip(1)) return out;
      map = p & 0x1f;
    } else {
      if (!r.take(&p) || !r.skip(2)) return out;
      map = p & 0x07;
    }
    uint8_t vop;
    if (!r.take(&vop)) return out;
    // Its ModRM and immediate (none, or one byte) are read below like any
    // other's; `op` stays the prefix, which transfers no control.
    form = vex_form(map, vop);
  } else if (op == 0x8f && r.peek(&peeked) && ((peeked >> 3) & 7) != 0) {
    return out;  // XOP: not decoded
  } else {
    form = kForms.one_byte[op];
  }
  if (!form.valid) return out;

  ModRM m;
  if (form.modrm) {
    if (two_byte && op >= 0x20 && op <= 0x27) {
      // Moves to and from control and debug registers: always registers,
      // whatever the mod bits say.
      if (!r.skip(1)) return out;
    } else if (!read_modrm(r, address16, &m)) {
      return out;
    }
  }
  int64_t value = 0;
  switch (form.imm) {
    case kNone: break;
    case kIb: if (!r.take_signed(1, &value)) return out; break;
    case kIw: if (!r.take_signed(2, &value)) return out; break;
    case kIz: if (!r.skip(operand16 ? 2 : 4)) return out; break;
    case kIwIb: if (!r.skip(3)) return out; break;
    case kFar: if (!r.skip(operand16 ? 4 : 6)) return out; break;
    case kMoffs: if (!r.skip(address16 ? 2 : 4)) return out; break;
    case kRel8: if (!r.take_signed(1, &value)) return out; break;
    case kRel32:
      if (operand16) return out;  // a 16-bit target: not followed
      if (!r.take_signed(4, &value)) return out;
      break;
    case kTestIb: if (m.reg < 2 && !r.skip(1)) return out; break;
    case kTestIz: if (m.reg < 2 && !r.skip(operand16 ? 2 : 4)) return out; break;
  }
  out.length = static_cast<uint8_t>(r.at());
  out.flow = Flow::kNext;

  if (two_byte) {
    if (op >= 0x80 && op <= 0x8f) {
      out.flow = Flow::kBranch;
      out.displacement = value;
    } else if (op == 0x0b) {
      out.flow = Flow::kStop;  // ud2
    } else if (op == 0x05 || op == 0x07 || op == 0x34 || op == 0x35) {
      out.flow = Flow::kOther;  // syscall, sysret, sysenter, sysexit
    }
    return out;
  }
  switch (op) {
    case 0xc3: out.flow = Flow::kReturn; break;
    case 0xc2:
      out.flow = Flow::kReturn;
      out.pop = static_cast<uint16_t>(value);
      break;
    case 0xe9: case 0xeb: out.flow = Flow::kJump; out.displacement = value; break;
    case 0xe8: out.flow = Flow::kCall; out.displacement = value; break;
    case 0xe0: case 0xe1: case 0xe2: case 0xe3:
      if (address16) { out.flow = Flow::kOther; break; }  // jcxz, loop on cx
      out.flow = Flow::kBranch;
      out.displacement = value;
      break;
    case 0xcc: case 0xf4: out.flow = Flow::kStop; break;
    case 0xcd: if (value == 0x29) out.flow = Flow::kStop; break;  // __fastfail
    case 0x9a: case 0xea: case 0xca: case 0xcb: case 0xcf: out.flow = Flow::kOther; break;
    case 0xff:
      if (m.reg == 2 || m.reg == 4) {
        if (operand16 || address16) { out.flow = Flow::kOther; break; }
        out.flow = m.reg == 2 ? Flow::kCallIndirect : Flow::kJumpIndirect;
        out.memory = m.memory;
        out.absolute = m.absolute;
        out.table = m.table;
        out.disp32 = m.disp32;
      } else if (m.reg == 3 || m.reg == 5) {
        out.flow = Flow::kOther;  // far call or jump through memory
      } else if (m.reg == 7) {
        out.flow = Flow::kInvalid;
        out.length = 0;
      }
      break;
    default:
      if (op >= 0x70 && op <= 0x7f) {
        out.flow = Flow::kBranch;
        out.displacement = value;
      }
      break;
  }
  return out;
}

}  // namespace x86
