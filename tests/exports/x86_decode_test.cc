// The x86 instruction-length decoder: lengths and control flow of the forms
// that the stdcall analysis depends on, that it never reads past the bytes
// it is given, and that its instruction boundaries are llvm-objdump's over
// the code of Wine's i386 DLLs.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "exports/x86_decode.h"
#include "vortane/pe_layout.h"

namespace {

using x86::Flow;

std::vector<uint8_t> bytes_of(const std::string& hex) {
  std::vector<uint8_t> out;
  std::istringstream in(hex);
  std::string b;
  while (in >> b) out.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
  return out;
}

struct Case {
  const char* hex;
  int length;  // 0: kInvalid
  Flow flow;
  int64_t displacement = 0;
  uint16_t pop = 0;
};

TEST(X86Decode, LengthsAndFlow) {
  const Case cases[] = {
      {"c3", 1, Flow::kReturn},
      {"c2 08 00", 3, Flow::kReturn, 0, 8},
      {"c2 00 01", 3, Flow::kReturn, 0, 256},
      {"eb fe", 2, Flow::kJump, -2},
      {"e9 00 01 00 00", 5, Flow::kJump, 0x100},
      {"e8 f0 ff ff ff", 5, Flow::kCall, -16},
      {"74 05", 2, Flow::kBranch, 5},
      {"0f 85 10 00 00 00", 6, Flow::kBranch, 16},
      {"e3 02", 2, Flow::kBranch, 2},          // jecxz
      {"67 e3 02", 3, Flow::kOther},           // jcxz: not followed
      {"66 e8 00 00", 0, Flow::kInvalid},      // 16-bit call target
      {"cc", 1, Flow::kStop},
      {"f4", 1, Flow::kStop},
      {"0f 0b", 2, Flow::kStop},               // ud2
      {"cd 29", 2, Flow::kStop},               // __fastfail
      {"cd 2e", 2, Flow::kNext},
      {"cb", 1, Flow::kOther},                 // retf
      {"ea 00 00 00 00 08 00", 7, Flow::kOther},
      {"0f 34", 2, Flow::kOther},              // sysenter
      // ModRM, SIB and displacements.
      {"8d 4c 24 04", 4, Flow::kNext},         // lea ecx, [esp+4]
      {"8b 04 85 00 10 00 00", 7, Flow::kNext},  // mov eax, [eax*4+0x1000]
      {"8b 05 00 10 00 00", 6, Flow::kNext},   // mov eax, [0x1000]
      {"8b 44 24 08", 4, Flow::kNext},
      {"8b 84 24 00 01 00 00", 7, Flow::kNext},
      {"8b 80 00 01 00 00", 6, Flow::kNext},
      {"67 8b 46 02", 4, Flow::kNext},         // 16-bit addressing: [bp+2]
      {"67 8b 06 34 12", 5, Flow::kNext},      // [0x1234]
      // Immediates.
      {"68 00 00 00 00", 5, Flow::kNext},
      {"66 68 00 00", 4, Flow::kNext},
      {"6a ff", 2, Flow::kNext},
      {"81 ec 00 01 00 00", 6, Flow::kNext},
      {"66 81 fb 34 12", 5, Flow::kNext},
      {"83 ec 0c", 3, Flow::kNext},
      {"c7 44 24 04 38 01 63 7b", 8, Flow::kNext},
      {"66 c7 00 01 00", 5, Flow::kNext},
      {"f6 c1 01", 3, Flow::kNext},            // test cl, 1
      {"f6 d9", 2, Flow::kNext},               // neg cl: no immediate
      {"f7 05 00 10 00 00 01 00 00 00", 10, Flow::kNext},
      {"f7 c8 01 00 00 00", 6, Flow::kNext},   // test eax, 1 (/1, the other encoding)
      {"66 f7 c1 01 00", 5, Flow::kNext},      // test cx, 1
      {"f7 d8", 2, Flow::kNext},               // neg eax: no immediate
      {"f7 7d 08", 3, Flow::kNext},            // idiv dword [ebp+8]
      {"0f f7 c1", 3, Flow::kNext},            // maskmovq: 0F F7 has no immediate
      {"c8 10 00 00", 4, Flow::kNext},         // enter
      {"a1 00 10 00 00", 5, Flow::kNext},      // mov eax, moffs
      {"67 a1 00 10", 4, Flow::kNext},
      {"b8 01 00 00 00", 5, Flow::kNext},
      {"66 b8 01 00", 4, Flow::kNext},
      // Prefixes and two- and three-byte maps.
      {"f3 a5", 2, Flow::kNext},               // rep movsd
      {"64 a1 18 00 00 00", 6, Flow::kNext},   // mov eax, fs:[0x18]
      {"f0 0f b1 0a", 4, Flow::kNext},         // lock cmpxchg
      {"0f b6 45 08", 4, Flow::kNext},
      {"0f ba e0 03", 4, Flow::kNext},         // bt eax, 3
      {"0f 1f 44 00 00", 5, Flow::kNext},      // nop dword [eax+eax]
      {"66 0f 1f 84 00 00 00 00 00", 9, Flow::kNext},
      {"66 0f 6f 05 00 10 00 00", 8, Flow::kNext},
      {"66 0f 3a 0f c1 08", 6, Flow::kNext},   // palignr
      {"66 0f 38 00 c1", 5, Flow::kNext},      // pshufb
      {"0f 20 c0", 3, Flow::kNext},            // mov eax, cr0: always registers
      {"0f 0f c1 b4", 4, Flow::kNext},         // 3DNow! pfmul
      {"0f c8", 2, Flow::kNext},               // bswap
      {"0f a2", 2, Flow::kNext},               // cpuid
      {"d9 ee", 2, Flow::kNext},               // fldz
      {"dd 5c 24 08", 4, Flow::kNext},
      // VEX and EVEX (register form of LES, LDS, BOUND), and LDS itself.
      {"c5 f8 77", 3, Flow::kNext},            // vzeroupper
      {"c5 fd 6f 05 00 10 00 00", 8, Flow::kNext},
      {"c4 e3 7d 18 c1 01", 6, Flow::kNext},   // vinsertf128
      {"62 f1 7c 48 10 44 24 01", 8, Flow::kNext},
      {"c5 06", 2, Flow::kNext},               // lds eax, [esi]
      // Indirect transfers.
      {"ff 25 00 20 40 00", 6, Flow::kJumpIndirect},
      {"ff 15 00 20 40 00", 6, Flow::kCallIndirect},
      {"ff e0", 2, Flow::kJumpIndirect},
      {"ff 24 85 00 30 40 00", 7, Flow::kJumpIndirect},
      {"ff 2d 00 20 40 00", 6, Flow::kOther},  // jmp far [m16:32]
      {"ff ff", 0, Flow::kInvalid},
      // Not instructions here.
      {"0f 04", 0, Flow::kInvalid},
      {"8f c8", 0, Flow::kInvalid},            // XOP
      {"f3 f3 f3 f3 f3 f3 f3 f3 f3 f3 f3 f3 f3 f3 90", 15, Flow::kNext},
      {"f3 f3 f3 f3 f3 f3 f3 f3 f3 f3 f3 f3 f3 f3 f3 90", 0, Flow::kInvalid},  // 16 bytes
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> code = bytes_of(c.hex);
    code.resize(code.size() + 16, 0x90);  // room behind: the length must come from the bytes
    x86::Instruction in = x86::decode(code.data(), code.size());
    EXPECT_EQ(in.flow, c.flow) << c.hex;
    if (c.length == 0) continue;
    EXPECT_EQ(in.length, c.length) << c.hex;
    EXPECT_EQ(in.displacement, c.displacement) << c.hex;
    EXPECT_EQ(in.pop, c.pop) << c.hex;
  }
}

TEST(X86Decode, MemoryOperandsOfIndirectTransfers) {
  x86::Instruction in = x86::decode(bytes_of("ff 25 78 56 34 12").data(), 6);
  EXPECT_TRUE(in.memory && in.absolute && !in.table);
  EXPECT_EQ(in.disp32, 0x12345678u);
  in = x86::decode(bytes_of("ff 24 8d 00 30 40 00").data(), 7);  // [ecx*4+0x403000]
  EXPECT_TRUE(in.memory && !in.absolute && in.table);
  EXPECT_EQ(in.disp32, 0x403000u);
  in = x86::decode(bytes_of("ff 24 24").data(), 3);  // [esp]
  EXPECT_TRUE(in.memory && !in.absolute && !in.table);
  in = x86::decode(bytes_of("ff 60 04").data(), 3);  // [eax+4]
  EXPECT_TRUE(in.memory && !in.absolute && !in.table);
}

// Each instruction cut short by one byte or more is no instruction: the
// decoder asks for no byte beyond those it is given (the fuzz target runs
// this under ASan over any bytes).
TEST(X86Decode, NeverReadsPastTheBytesGiven) {
  for (const char* hex : {"c2 08 00", "e9 00 01 00 00", "8b 84 24 00 01 00 00",
                          "f7 05 00 10 00 00 01 00 00 00", "c4 e3 7d 18 c1 01",
                          "62 f1 7c 48 10 44 24 01", "66 0f 3a 0f c1 08", "ff 24 85 00 30 40 00"}) {
    std::vector<uint8_t> code = bytes_of(hex);
    for (size_t n = 0; n < code.size(); ++n) {
      std::unique_ptr<uint8_t[]> exact(new uint8_t[n + 1]);
      std::memcpy(exact.get(), code.data(), n);
      EXPECT_EQ(x86::decode(exact.get(), n).flow, Flow::kInvalid) << hex << " cut to " << n;
    }
  }
}

// With plenty of bytes after it, an instruction of the most common kinds is
// decoded by a quick look-up; with fewer, always in full. Both must read
// every opcode, ModRM and SIB the same.
TEST(X86Decode, QuickLookUpAgreesWithTheFullDecoder) {
  static_assert(x86::detail::kReach > 16, "16 bytes take the full decoder");
  auto same = [](const x86::Instruction& a, const x86::Instruction& b) {
    return a.length == b.length && a.flow == b.flow && a.pop == b.pop &&
           a.displacement == b.displacement && a.memory == b.memory && a.absolute == b.absolute &&
           a.table == b.table && a.disp32 == b.disp32;
  };
  std::vector<uint8_t> plenty(x86::detail::kReach, 0);
  int differ = 0;
  for (int escape : {-1, 0x0f}) {  // one-byte opcodes, and those after 0F
    for (int op = 0; op < 256; ++op) {
      for (int modrm = 0; modrm < 256; ++modrm) {
        for (int sib : {0x24, 0x25, 0x85, 0xe5}) {  // with and without a base
          size_t at = 0;
          if (escape >= 0) plenty[at++] = static_cast<uint8_t>(escape);
          plenty[at++] = static_cast<uint8_t>(op);
          plenty[at++] = static_cast<uint8_t>(modrm);
          plenty[at++] = static_cast<uint8_t>(sib);
          for (size_t i = at; i < plenty.size(); ++i) plenty[i] = static_cast<uint8_t>(0x91 + i);
          std::vector<uint8_t> sixteen(plenty.begin(), plenty.begin() + 16);
          x86::Instruction quick = x86::decode(plenty.data(), plenty.size());
          x86::Instruction full = x86::decode(sixteen.data(), sixteen.size());
          // plain_length() is decode()'s quick look-up for the instructions
          // that go on: it knows them all or leaves them to decode().
          uint8_t plain = x86::plain_length(plenty.data(), plenty.size());
          bool plain_right = plain == 0 || (full.flow == Flow::kNext && plain == full.length);
          if ((!same(quick, full) || !plain_right) && ++differ <= 10)
            ADD_FAILURE() << std::hex << "escape " << escape << " op " << op << " modrm " << modrm
                          << " sib " << sib << std::dec << ": length " << int(quick.length)
                          << " (plain " << int(plain) << ") against " << int(full.length);
        }
      }
    }
  }
  EXPECT_EQ(differ, 0);
}

// llvm-objdump -d of one DLL, instruction by instruction: our length at each
// address it decoded (its "<unknown>" bytes skipped) must be its length.
struct Mismatch {
  std::string where;
  int ours = 0, theirs = 0;
};

void compare_with_objdump(const std::string& path, size_t* compared, std::vector<Mismatch>* bad) {
  std::string file = blackbox::read_file(path);
  ImageView view(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  uint32_t nt = pe::nt_header(view);
  uint32_t image_base = view.u32(nt + pe::kOffsetOptionalHeader + pe::kOptOffsetImageBasePe32);
  pe::SectionTable sections = pe::section_table(view, nt);
  std::string command = "llvm-objdump -d '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[4096];
  // A prefix that llvm-objdump prints on a line of its own ("lock") is part
  // of the instruction on the next line.
  int prefix_bytes = 0;
  unsigned prefix_address = 0;
  // "7b601449: 83 ec 0c       \tsubl $12, %esp": the address, the bytes, a tab.
  while (std::fgets(line, sizeof line, pipe)) {
    unsigned address = 0;
    int consumed = 0;
    if (std::sscanf(line, "%x:%n", &address, &consumed) != 1 || consumed == 0) continue;
    const char* tab = std::strchr(line, '\t');
    if (tab == nullptr || std::strstr(tab, "<unknown>") != nullptr) continue;
    std::istringstream raw(std::string(static_cast<const char*>(line) + consumed, tab));
    std::string b;
    int theirs = 0;
    while (raw >> b) ++theirs;
    std::string text(tab + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    static const char* const kPrefixes[] = {"lock", "rep", "repe", "repne", "data16", "addr16",
                                            "cs", "ds", "es", "fs", "gs", "ss"};
    bool lone_prefix = false;
    for (const char* p : kPrefixes) lone_prefix = lone_prefix || text == p;
    if (lone_prefix) {
      if (prefix_bytes == 0) prefix_address = address;
      prefix_bytes += theirs;
      continue;
    }
    if (prefix_bytes != 0) {
      if (prefix_address + prefix_bytes == address) {
        address = prefix_address;
        theirs += prefix_bytes;
      }
      prefix_bytes = 0;
    }
    uint32_t rva = address - image_base;
    pe::Section s;
    if (theirs == 0 || !sections.find(rva, &s)) continue;
    uint64_t at = uint64_t{s.pointer_to_raw_data} + (rva - s.virtual_address);
    uint64_t raw_end = std::min<uint64_t>(uint64_t{s.pointer_to_raw_data} + s.size_of_raw_data, view.size());
    if (at >= raw_end) continue;
    x86::Instruction in = x86::decode(view.bytes(at, raw_end - at), static_cast<size_t>(raw_end - at));
    ++*compared;
    if (in.length != theirs) {
      char where[32];
      std::snprintf(where, sizeof where, "%08x", address);
      bad->push_back({path + " at " + where + ": " + text, in.length, theirs});
    }
  }
  pclose(pipe);
}

TEST(Agreement, WineDllsDecodedLikeObjdump) {
  const std::string dir = "/usr/lib/i386-linux-gnu/wine/i386-windows";
  if (!blackbox::have_tool("llvm-objdump")) GTEST_SKIP() << "llvm-objdump is not installed";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) GTEST_SKIP() << dir << " is not installed (wine32)";
  std::vector<std::string> dlls;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0) dlls.push_back(dir + "/" + name);
  }
  closedir(d);
  ASSERT_FALSE(dlls.empty());
  size_t compared = 0;
  std::vector<Mismatch> bad;
  for (const std::string& dll : dlls) compare_with_objdump(dll, &compared, &bad);
  std::cout << dlls.size() << " DLLs, " << compared << " instructions compared, " << bad.size()
            << " lengths differ\n";
  EXPECT_GT(compared, 1000000u);
  for (size_t i = 0; i < bad.size() && i < 40; ++i)
    ADD_FAILURE() << bad[i].where << ": ours " << bad[i].ours << ", llvm-objdump " << bad[i].theirs;
}

}  // namespace
