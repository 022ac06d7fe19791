// -d seen from outside: the .def entries that say what each export is (DATA
// from section flags on every machine; x86 stdcall sizes from the code, its
// jump tables, import thunks and forwarders), the trace lines that say why
// an entry stays plain, the summary after the .def that counts the entries
// and names the DLLs that could not be used, and the targets' files left as
// they were.
#include <fcntl.h>
#include <sys/stat.h>

#include <iostream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "exports/stdcall_walk.h"
#include "harness.h"
#include "pe_writer.h"

using pe_fixture::Bytes;
using pe_fixture::ExportTable;
using pe_fixture::Image;

namespace {

constexpr uint32_t kCode = 0x60000020;  // code, executable, readable
constexpr uint32_t kImageBase = 0x10000000;

void put(Bytes& b, size_t at, const Bytes& bytes) {
  if (b.size() < at + bytes.size()) b.resize(at + bytes.size(), 0xcc);
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
}

Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string def_of(const std::vector<std::string>& entries, const std::string& library) {
  std::string def = "\r\nLIBRARY \"" + library + "\"\r\n\r\nEXPORTS\r\n";
  for (const std::string& e : entries) def += "    " + e + "\r\n";
  return def + "\r\n";
}

// A DLL of one code section at 0x1000 and its export table at `edata`,
// described with -d -x.
harness::Outcome describe_code(const Bytes& code, const ExportTable& t, uint32_t edata = 0x2000) {
  Image image;
  image.add_section(".text", 0x1000, code).characteristics = kCode;
  image.add_exports(t, ".edata", edata);
  return harness::run(image.build(), {"-d", "-x"}, t.dll_name);
}

// b.dll: what a.dll's forwarders and its import thunk lead to. G pops 8
// bytes (or `g_pops`), its ordinal 2 pops 12, V is a variable.
Bytes target_dll(uint8_t g_pops = 8) {
  Bytes code(0x20, 0xcc);
  put(code, 0x00, {0xc2, g_pops, 0x00});
  put(code, 0x10, {0xc2, 0x0c, 0x00});
  ExportTable t;
  t.dll_name = "b.dll";
  t.add("G", 0x1000).add("Second", 0x1010).add("V", 0x3000);
  Image image;
  image.add_section(".text", 0x1000, code).characteristics = kCode;
  image.add_section(".data", 0x3000, Bytes(0x10, 0));
  image.add_exports(t, ".edata", 0x2000);
  return image.build();
}

// An .idata section at 0x4000 whose import directory imports `name` from
// `dll` through the address table slot at 0x4060, with room after it.
Bytes import_section(size_t size, const std::string& dll, const std::string& name) {
  Bytes idata(size, 0);
  put(idata, 0x00, le32(0x4040));  // OriginalFirstThunk
  put(idata, 0x0c, le32(0x4080));  // Name
  put(idata, 0x10, le32(0x4060));  // FirstThunk
  put(idata, 0x40, le32(0x4090));
  put(idata, 0x60, le32(0x4090));
  put(idata, 0x80, Bytes(dll.begin(), dll.end()));
  put(idata, 0x92, Bytes(name.begin(), name.end()));
  return idata;
}

// Points data directory entry 1, the import directory, at import_section().
void point_at_imports(Bytes& file, const Image& image) {
  // PE32: the data directory begins at optional header + 96, 8 bytes an entry.
  pe_fixture::patch_u32(file, image.nt_header() + 24 + 104, 0x4000);
  pe_fixture::patch_u32(file, image.nt_header() + 24 + 108, 0x28);
}

// A DLL whose G is an import thunk: jmp [the slot of `dll`!`name`].
Bytes thunk_dll(const std::string& dll, const std::string& name) {
  Bytes code(0x10, 0xcc);
  put(code, 0x00, {0xff, 0x25});
  put(code, 0x02, le32(kImageBase + 0x4060));
  ExportTable t;
  t.dll_name = "b.dll";
  t.add("G", 0x1000);
  Image image;
  image.add_section(".text", 0x1000, code).characteristics = kCode;
  image.add_section(".idata", 0x4000, import_section(0xa0, dll, name));
  image.add_exports(t, ".edata", 0x2000);
  Bytes file = image.build();
  point_at_imports(file, image);
  return file;
}

// a.dll, x86: one function per way its returns can be found, names that
// must keep their own form, a variable, forwarders and an import thunk.
Bytes described_dll() {
  Bytes code(0x100, 0xcc);
  put(code, 0x00, {0xc2, 0x08, 0x00});                                // ret 8
  put(code, 0x10, {0xc3});                                            // ret
  put(code, 0x20, {0x85, 0xc9, 0x74, 0x03, 0xc2, 0x04, 0x00, 0xc2, 0x04, 0x00});  // both ret 4
  put(code, 0x30, {0x85, 0xc9, 0x74, 0x03, 0xc2, 0x04, 0x00, 0xc2, 0x08, 0x00});  // ret 4, ret 8
  put(code, 0x40, {0xeb, 0xfe});                                      // never returns
  put(code, 0x50, {0xff, 0xe0});                                      // jmp eax
  put(code, 0x60, {0xe9, 0x9b, 0xff, 0xff, 0xff});                    // tail jump to 0x00
  // A call to 0x40, which never returns, then bytes that are not its
  // epilogue (they would pop 12): only the other path's ret 8 counts.
  put(code, 0x70, {0x85, 0xc9, 0x74, 0x0a, 0xe8, 0xc7, 0xff, 0xff, 0xff, 0x8b, 0xc0, 0xc2, 0x0c,
                   0x00, 0xc2, 0x08, 0x00});
  // A switch over two cases (cmp ecx, 1) through a table at 0x3000 whose
  // third entry belongs to something else; the default never returns.
  put(code, 0x90, {0x83, 0xf9, 0x01, 0x77, 0x07, 0xff, 0x24, 0x8d});
  put(code, 0x98, le32(kImageBase + 0x3000));
  put(code, 0x9c, {0xeb, 0xfe, 0xc2, 0x04, 0x00, 0xc2, 0x04, 0x00, 0xc2, 0x08, 0x00});
  // The import thunks: jmp [b.dll!G's address table slot], and jmp [the
  // delay-load slot of b.dll!Second].
  put(code, 0xc0, {0xff, 0x25});
  put(code, 0xc2, le32(kImageBase + 0x4060));
  put(code, 0xd0, {0xff, 0x25});
  put(code, 0xd2, le32(kImageBase + 0x40e0));

  Bytes rdata(0x20, 0);
  put(rdata, 0x00, le32(kImageBase + 0x109e));
  put(rdata, 0x04, le32(kImageBase + 0x10a1));
  put(rdata, 0x08, le32(kImageBase + 0x10a4));

  // The import directory: b.dll, G by name. The delay-load import
  // directory: b.dll, Second by name.
  Bytes idata = import_section(0x110, "b.dll", "G");
  put(idata, 0xa0, le32(1));       // Attributes: RVAs
  put(idata, 0xa4, le32(0x4080));  // DllNameRVA
  put(idata, 0xac, le32(0x40e0));  // ImportAddressTableRVA
  put(idata, 0xb0, le32(0x40f0));  // ImportNameTableRVA
  put(idata, 0xe0, le32(kImageBase + 0x10f0));  // before the first call: the loader's stub
  put(idata, 0xf0, le32(0x4100));
  put(idata, 0x102, {'S', 'e', 'c', 'o', 'n', 'd', 0});

  ExportTable t;
  t.dll_name = "a.dll";
  t.add("ret8", 0x1000).add("plain_ret", 0x1010).add("branches", 0x1020).add("mixed", 0x1030);
  t.add("loops", 0x1040).add("jumps_through_eax", 0x1050).add("tail", 0x1060);
  t.add("after_noreturn", 0x1070).add("switch", 0x1090).add("thunk", 0x10c0);
  t.add("delayed_thunk", 0x10d0);
  t.add("g@4", 0x1000).add("?h@@YGXH@Z", 0x1000).add("_Z3fooi", 0x1000);
  t.add("_under", 0x1020).add("k", 0x1020).add("k@4", 0x1000);
  t.add("variable", 0x3010).add("?cpp_variable@@3HA", 0x3014).add("nowhere", 0x9000);
  t.add_forwarder("F", "b.G").add_forwarder("H", "b.#2").add_forwarder("D", "b.V");
  t.add_forwarder("M", "missing.X").add_forwarder("C1", "a.C2").add_forwarder("C2", "a.C1");
  Image image;
  image.add_section(".text", 0x1000, code).characteristics = kCode;
  image.add_section(".rdata", 0x3000, rdata);
  image.add_section(".idata", 0x4000, idata);
  image.add_exports(t, ".edata", 0x2000);
  Bytes file = image.build();
  point_at_imports(file, image);
  // Data directory entry 13, the delay-load import directory.
  pe_fixture::patch_u32(file, image.nt_header() + 24 + 200, 0x40a0);
  pe_fixture::patch_u32(file, image.nt_header() + 24 + 204, 0x40);
  return file;
}

const std::vector<std::string> kDescribed = {
    "ret8@8 == ret8",
    "plain_ret",
    "plain_ret@0 == plain_ret",
    "branches@4 == branches",
    "mixed",
    "loops",
    "jumps_through_eax",
    "tail@8 == tail",
    "after_noreturn@8 == after_noreturn",
    "switch@4 == switch",
    "thunk@8 == thunk",
    "delayed_thunk@12 == delayed_thunk",
    "g@4",
    "?h@@YGXH@Z",
    "_Z3fooi",
    "__under@4 == _under",
    "k",
    "k@4",
    "variable DATA",
    "?cpp_variable@@3HA DATA",
    "nowhere",
    "F@8 == F",
    "H@12 == H",
    "D DATA",
    "M",
    "C1",
    "C2",
};

TEST(Describe, X86EntriesAndWhyTheOthersStayPlain) {
  Bytes b = target_dll();
  harness::Outcome o = harness::run(described_dll(), {"-d", "-x"}, "a.dll", {"b.dll=" + text(b)});
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.def, def_of(kDescribed, "a.dll"));
  for (const char* line : {
           "Plain entry for mixed: returns pop 4 and 8 bytes\n",
           "Plain entry for loops: no return found\n",
           "Plain entry for jumps_through_eax: indirect jump at 00001050\n",
           "Plain entry for k: _k@4 is already the symbol of another export\n",
           "Plain entry for nowhere: address 00009000 in no section\n",
           "Plain entry for M: forwarder missing.X: missing.dll not found\n",
       }) {
    EXPECT_NE(o.out.find(line), std::string::npos) << line << "in:\n" << o.out;
  }
  EXPECT_NE(o.out.find("Plain entry for C1: forwarder cycle at a."), std::string::npos) << o.out;
  // Names that carry their own form and the variables get no trace.
  for (const char* name : {"g@4", "?h@@YGXH@Z", "_Z3fooi", "variable", "ret8"})
    EXPECT_EQ(o.out.find(std::string("Plain entry for ") + name + ":"), std::string::npos) << name;
  // The target was only read: no .def of its own, its bytes as they were.
  EXPECT_EQ(o.files, (std::vector<std::string>{"a.def", "b.dll"}));
  EXPECT_TRUE(o.linker_ran);
}

TEST(Describe, WithoutTheSwitchEveryEntryIsTheNameAlone) {
  Bytes b = target_dll();
  harness::Outcome o = harness::run(described_dll(), {"-x"}, "a.dll", {"b.dll=" + text(b)});
  ASSERT_EQ(o.status, 0) << o.out;
  std::vector<std::string> names;
  for (const std::string& e : kDescribed) {
    std::string name = e.substr(0, e.find(' '));
    if (e.find(" == ") != std::string::npos) name = e.substr(e.rfind(' ') + 1);
    if (e.find("@0 == ") == std::string::npos) names.push_back(name);
  }
  EXPECT_EQ(o.def, def_of(names, "a.dll"));
  EXPECT_EQ(o.out.find("Plain entry"), std::string::npos);
}

// Whether a callee returns is known best from nearest the export: a helper
// first met three calls down (where its own callees are not looked into)
// and later called by an export directly is walked again.
TEST(Describe, CalleesMetDeeperDownAreWalkedAgainNearer) {
  Bytes code(0x70, 0xcc);
  put(code, 0x00, {0xeb, 0xfe});                                      // never returns
  put(code, 0x10, {0xe8, 0xeb, 0xff, 0xff, 0xff, 0x8b, 0xc0, 0xc3});  // calls 0x00: never returns
  put(code, 0x20, {0xe8, 0xeb, 0xff, 0xff, 0xff, 0xc3});              // calls 0x10
  put(code, 0x30, {0xe8, 0xeb, 0xff, 0xff, 0xff, 0xc3});              // calls 0x20
  put(code, 0x40, {0xe8, 0xeb, 0xff, 0xff, 0xff, 0xc2, 0x04, 0x00});  // calls 0x30, pops 4
  // Calls 0x10 on one path (then bytes that would pop 12), pops 4 on the other.
  put(code, 0x50, {0x85, 0xc9, 0x74, 0x0a, 0xe8, 0xb7, 0xff, 0xff, 0xff, 0x8b, 0xc0, 0xc2, 0x0c,
                   0x00, 0xc2, 0x04, 0x00});
  ExportTable t;
  t.dll_name = "deep.dll";
  t.add("far_caller", 0x1040).add("near_caller", 0x1050);
  harness::Outcome o = describe_code(code, t);
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.def, def_of({"far_caller@4 == far_caller", "near_caller@4 == near_caller"}, "deep.dll"))
      << o.out;
}

// A callee is walked to learn whether it returns, and its first return
// tells: the export here calls twenty helpers that each return at once on
// one path and run through 4,000 instructions on the other. Walked to the
// end, the helpers alone would decode more than an export's walks may.
TEST(Describe, ACalleesFirstReturnEndsItsWalk) {
  constexpr uint32_t kHelpers = 20, kHelperSize = 0x10, kLongPath = 0x400;
  Bytes code(kLongPath + 4000 + 1, 0x90);  // nop
  put(code, kLongPath + 4000, {0xc3});
  for (uint32_t i = 0; i < kHelpers; ++i) {
    const uint32_t at = 0x100 + i * kHelperSize;
    put(code, at, {0x85, 0xc9, 0x0f, 0x84});  // test ecx, ecx; jz the long path
    put(code, at + 4, le32(kLongPath - (at + 8)));
    put(code, at + 8, {0xc3});
  }
  for (uint32_t i = 0; i < kHelpers; ++i) {  // the export: call each helper
    const uint32_t at = i * 5, helper = 0x100 + i * kHelperSize;
    put(code, at, {0xe8});
    put(code, at + 1, le32(helper - (at + 5)));
  }
  put(code, kHelpers * 5, {0xc2, 0x04, 0x00});
  ExportTable t;
  t.dll_name = "helpers.dll";
  t.add("calls_helpers", 0x1000);
  harness::Outcome o = describe_code(code, t, 0x3000);
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.def, def_of({"calls_helpers@4 == calls_helpers"}, "helpers.dll")) << o.out;
}

// A module keeps tens of thousands of walks: each is found again by its
// address after the table has grown many times, whatever the spacing of
// the addresses, and a walk kept twice is one walk.
TEST(KeptWalks, EachIsFoundAfterTheTableGrows) {
  constexpr uint32_t kWalks = 20000;
  for (uint32_t spacing : {1u, 16u, 4096u}) {
    SCOPED_TRACE(spacing);
    KeptWalks kept;
    EXPECT_EQ(kept.find(0x1000), nullptr);
    for (uint32_t i = 0; i < kWalks; ++i) kept.keep(0x1000 + i * spacing).pop = i;
    kept.keep(0x1000).depth = 2;
    for (uint32_t i = 0; i < kWalks; ++i) {
      const Walk* w = kept.find(0x1000 + i * spacing);
      ASSERT_NE(w, nullptr) << i;
      EXPECT_EQ(w->pop, i);
    }
    EXPECT_EQ(kept.find(0x1000)->depth, 2);
    EXPECT_EQ(kept.find(0x1000 + kWalks * spacing), nullptr);
    EXPECT_EQ(kept.find(0), nullptr);
  }
}

// An undecorated name's "_f@N" may already be a plain entry's symbol: the
// name "_f@N" is its own symbol, "f@N" stands for "_f@N". A name "_d"
// asks for "__d@4", which "_d@4" (its own symbol) is not.
TEST(Describe, ASymbolAlreadyTakenLeavesTheNamePlain) {
  Bytes code(0x10, 0xcc);
  put(code, 0x00, {0xc2, 0x04, 0x00});
  ExportTable t;
  t.dll_name = "taken.dll";
  t.add("_a@4", 0x1000).add("_d", 0x1000).add("_d@4", 0x1000).add("a", 0x1000).add("b", 0x1000)
      .add("b@4", 0x1000).add("c", 0x1000);
  harness::Outcome o = describe_code(code, t);
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.def, def_of({"_a@4", "__d@4 == _d", "_d@4", "a", "b", "b@4", "c@4 == c"}, "taken.dll"))
      << o.out;
  EXPECT_NE(o.out.find("Plain entry for a: _a@4 is already the symbol of another export\n"),
            std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Plain entry for b: _b@4 is already the symbol of another export\n"),
            std::string::npos) << o.out;
}

// A walk remembers the instructions it has seen however far from the entry
// they lie: each function here jumps 64 KiB away, forwards or back, into a
// loop there, and the loop's second round ends the path instead of walking
// on until the walk is cut short.
TEST(Describe, LoopsFarFromTheEntryAreWalkedOnce) {
  const Bytes loop_then_ret = {0x85, 0xc9, 0x75, 0xfc};  // test ecx, ecx; jnz to itself
  Bytes code(0x12010, 0xcc);
  auto jmp_to = [](uint32_t from, uint32_t to) {
    Bytes b = {0xe9};
    Bytes rel = le32(to - (from + 5));
    b.insert(b.end(), rel.begin(), rel.end());
    return b;
  };
  put(code, 0x00100, jmp_to(0x00100, 0x10100));  // reaches_forward
  put(code, 0x10100, loop_then_ret);
  put(code, 0x10104, {0xc2, 0x08, 0x00});
  put(code, 0x12000, jmp_to(0x12000, 0x00200));  // reaches_back
  put(code, 0x00200, loop_then_ret);
  put(code, 0x00204, {0xc2, 0x0c, 0x00});
  ExportTable t;
  t.dll_name = "far.dll";
  t.add("reaches_back", 0x13000).add("reaches_forward", 0x1100);
  harness::Outcome o = describe_code(code, t, 0x14000);
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.def, def_of({"reaches_back@12 == reaches_back", "reaches_forward@8 == reaches_forward"},
                          "far.dll"))
      << o.out;
}

// A switch's compare bounds its table: `cmp r, N` then `ja default` leaves
// cases 0 to N, N + 1 entries. In each function here the last case alone
// returns, or alone pops what the others do not, so a walk that follows
// one entry fewer gets a different entry; each table is followed by the
// address of code that is no case of it (it pops 16), so one that follows
// an entry more does too. Every compare form that bounds a table is used.
TEST(Describe, ASwitchTableHoldsOneCaseMoreThanItsCompare) {
  const Bytes ret4 = {0xc2, 0x04, 0x00}, ret8 = {0xc2, 0x08, 0x00}, loop = {0xeb, 0xfe};
  constexpr uint8_t kByEax = 0x85, kByEcx = 0x8d;  // SIB of [index*4 + disp32]
  struct Case {
    const char* name;
    Bytes compare;
    uint8_t sib;
    std::vector<Bytes> cases;  // the table's entries, in order
    const char* entry;         // in the .def
    const char* trace;         // -x's line for a plain entry (a pattern), else nullptr
  } cases[] = {
      {"last_pops_8", {0x83, 0xf8, 0x02}, kByEax, {ret4, ret4, ret8}, "last_pops_8",
       "Plain entry for last_pops_8: returns pop (4 and 8|8 and 4) bytes\n"},
      {"last_alone_returns", {0x83, 0xf8, 0x02}, kByEax, {loop, loop, ret8},
       "last_alone_returns@8 == last_alone_returns", nullptr},
      {"one_case", {0x83, 0xf8, 0x00}, kByEax, {ret4}, "one_case@4 == one_case", nullptr},
      {"cmp_eax_imm32", {0x3d, 0x02, 0x00, 0x00, 0x00}, kByEax, {loop, loop, ret8},
       "cmp_eax_imm32@8 == cmp_eax_imm32", nullptr},
      {"cmp_ecx_imm32", {0x81, 0xf9, 0x02, 0x00, 0x00, 0x00}, kByEcx, {loop, loop, ret8},
       "cmp_ecx_imm32@8 == cmp_ecx_imm32", nullptr},
      {"cmp_ax_imm16", {0x66, 0x3d, 0x02, 0x00}, kByEax, {loop, loop, ret8},
       "cmp_ax_imm16@8 == cmp_ax_imm16", nullptr},
      {"cmp_ax_imm8", {0x66, 0x83, 0xf8, 0x02}, kByEax, {loop, loop, ret8},
       "cmp_ax_imm8@8 == cmp_ax_imm8", nullptr},
      {"cmp_cx_imm16", {0x66, 0x81, 0xf9, 0x02, 0x00}, kByEcx, {loop, loop, ret8},
       "cmp_cx_imm16@8 == cmp_cx_imm16", nullptr},
      {"cmp_al", {0x3c, 0x02}, kByEax, {loop, loop, ret8}, "cmp_al@8 == cmp_al", nullptr},
      {"cmp_cl", {0x80, 0xf9, 0x02}, kByEcx, {loop, loop, ret8}, "cmp_cl@8 == cmp_cl", nullptr},
  };
  // Function i at 0x1000 + 0x40 * i: the compare, ja to a default that
  // never returns, jmp [table + index*4], the default, the cases, and at
  // +0x38 the stranger. Its table at 0x3000 + 0x20 * i, ended by 0.
  Bytes code(0x40 * std::size(cases), 0xcc);
  Bytes rdata(0x20 * std::size(cases), 0);
  ExportTable t;
  t.dll_name = "switch.dll";
  std::vector<std::string> entries;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const uint32_t function = static_cast<uint32_t>(0x40 * i), table = static_cast<uint32_t>(0x20 * i);
    size_t at = function;
    put(code, at, c.compare);
    at += c.compare.size();
    put(code, at, {0x77, 0x07, 0xff, 0x24, c.sib});  // ja default; jmp [table + r*4]
    put(code, at + 5, le32(kImageBase + 0x3000 + table));
    at += 9;
    put(code, at, loop);  // the default
    at += loop.size();
    for (size_t k = 0; k < c.cases.size(); ++k) {
      put(rdata, table + 4 * k, le32(kImageBase + 0x1000 + static_cast<uint32_t>(at)));
      put(code, at, c.cases[k]);
      at += c.cases[k].size();
    }
    ASSERT_LE(at, function + 0x38) << c.name;
    put(code, function + 0x38, {0xc2, 0x10, 0x00});
    put(rdata, table + 4 * c.cases.size(), le32(kImageBase + 0x1000 + function + 0x38));
    t.add(c.name, 0x1000 + function);
    entries.push_back(c.entry);
  }
  Image image;
  image.add_section(".text", 0x1000, code).characteristics = kCode;
  image.add_section(".rdata", 0x3000, rdata);
  image.add_exports(t, ".edata", 0x2000);
  harness::Outcome o = harness::run(image.build(), {"-d", "-x"}, "switch.dll");
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.def, def_of(entries, "switch.dll")) << o.out;
  for (const Case& c : cases) {
    const size_t traced = o.out.find(std::string("Plain entry for ") + c.name + ":");
    if (c.trace == nullptr) {
      EXPECT_EQ(traced, std::string::npos) << c.name << " in:\n" << o.out;
    } else {
      EXPECT_TRUE(std::regex_search(o.out, std::regex(c.trace))) << c.trace << "in:\n" << o.out;
    }
  }
}

// Every machine: an export in a section that is neither executable nor
// code is DATA, whatever its name; code is left as it is on x64.
TEST(Describe, DataMarksOnX64) {
  ExportTable t;
  t.dll_name = "d.dll";
  t.add("function", 0x1000).add("counter", 0x3000).add("?table@@3PAHA", 0x3008).add("lost", 0x9000);
  Image image;
  image.pe32_plus = true;
  image.add_section(".text", 0x1000, Bytes(0x10, 0xc3)).characteristics = kCode;
  image.add_section(".data", 0x3000, Bytes(0x10, 0)).characteristics = 0xc0000040;
  image.add_exports(t, ".edata", 0x2000);
  harness::Outcome o = harness::run(image.build(), {"-d", "-x"}, "d.dll");
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.def, def_of({"function", "counter DATA", "?table@@3PAHA DATA", "lost"}, "d.dll"));
  // A section that only says IMAGE_SCN_CNT_CODE, or only IMAGE_SCN_MEM_EXECUTE, holds code.
  for (uint32_t flags : {0x00000020u, 0x20000000u}) {
    image.sections[1].characteristics = flags;
    o = harness::run(image.build(), {"-d"}, "d.dll");
    EXPECT_EQ(o.def, def_of({"function", "counter", "?table@@3PAHA", "lost"}, "d.dll")) << flags;
  }
}

// The target of a forwarder is looked for beside the DLL first, then along
// the search order of a plain name (here LIB); with -k only the current
// directory is searched.
TEST(Describe, ForwarderTargetsAlongTheSearchOrder) {
  blackbox::TempDir root;
  blackbox::make_dir(root / "work");
  blackbox::make_dir(root / "libs");
  blackbox::make_dir(root / "dlls");
  blackbox::install_vortane(root / "work");
  blackbox::write_file(root / "dlls/a.dll", described_dll());
  blackbox::write_file(root / "libs/b.dll", target_dll());
  auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"-p"};  // the pause only costs time here
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(root / "dlls/a.dll");
    blackbox::Result r = blackbox::run(root / "work/vortane", argv, root / "work",
                                       {{"LIB", root / "libs"}, {"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(r.status, 0) << r.out;
    return blackbox::read_file(root / "work/a.def");
  };
  std::string def = run({"-d", "-l"});
  EXPECT_NE(def.find("    F@8 == F\r\n"), std::string::npos) << def;
  EXPECT_NE(def.find("    thunk@8 == thunk\r\n"), std::string::npos) << def;
  def = run({"-d", "-l", "-k"});
  EXPECT_NE(def.find("    F\r\n"), std::string::npos) << def;
  EXPECT_NE(def.find("    thunk\r\n"), std::string::npos) << def;
  EXPECT_EQ(blackbox::read_file(root / "libs/b.dll"), text(target_dll()));
}


// What -d learnt of b.dll while describing a.dll is kept for the DLLs after
// it, until b.dll is not what it was: replaced by another file, or written
// over in place with bytes of the same length. The LINK that runs for
// a.dll makes the change, so c.dll (a.dll's twin) is described after it.
TEST(Describe, ADllReplacedBetweenTwoSpecsIsReadAgain) {
  struct Case {
    const char* name;
    bool through_thunk;  // b.dll's G is a thunk into e.dll!G, and e.dll is the one changed
    const char* change;  // shell: puts b2 (G pops 12) at $changed
  };
  const Case cases[] = {
      {"replaced", false, "cp \"$root/b2\" \"$changed.new\" && mv \"$changed.new\" \"$changed\""},
      {"written over", false, "cat \"$root/b2\" > \"$changed\""},
      // What the store keeps for b.dll (the walk of its G) came from e.dll:
      // the second spec asks for b.dll alone, and b.dll is forgotten too.
      {"behind a kept walk", true,
       "cp \"$root/b2\" \"$changed.new\" && mv \"$changed.new\" \"$changed\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    blackbox::TempDir root;
    blackbox::make_dir(root / "work");
    blackbox::make_dir(root / "dlls");
    const std::string changed = root / (c.through_thunk ? "dlls/e.dll" : "dlls/b.dll");
    blackbox::install_vortane(root / "work", "root='" + root.path() + "'\nchanged='" + changed +
                                                 "'\n[ -e \"$root/changed\" ] && exit 0\n" +
                                                 c.change + " && touch \"$root/changed\"\n");
    blackbox::write_file(root / "dlls/a.dll", described_dll());
    blackbox::write_file(root / "dlls/c.dll", described_dll());
    if (c.through_thunk) blackbox::write_file(root / "dlls/b.dll", thunk_dll("e.dll", "G"));
    blackbox::write_file(changed, target_dll(8));
    blackbox::write_file(root / "b2", target_dll(12));
    // An old time on the first file: a write over it must not fall in the
    // same tick of the file system's clock.
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, changed.c_str(), old_times, 0), 0);
    blackbox::Result r = blackbox::run(root / "work/vortane",
                                       {"-d", "-p", root / "dlls/a.dll", root / "dlls/c.dll"},
                                       root / "work", {{"PATH", "/usr/bin:/bin"}});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(blackbox::file_exists(root / "changed")) << r.out;
    std::string a = blackbox::read_file(root / "work/a.def");
    std::string b = blackbox::read_file(root / "work/c.def");
    EXPECT_NE(a.find("    F@8 == F\r\n"), std::string::npos) << a;
    EXPECT_NE(a.find("    thunk@8 == thunk\r\n"), std::string::npos) << a;
    EXPECT_NE(b.find("    F@12 == F\r\n"), std::string::npos) << b;
    EXPECT_NE(b.find("    thunk@12 == thunk\r\n"), std::string::npos) << b;
  }
}

// The summary after the .def: the counts of DATA, stdcall-sized, both-ways
// (plain_ret, whose returns pop nothing) and plain entries,
// and a line for each DLL that left entries plain because it could not be
// used. a.dll's forwarders F, H, D and its two import thunks lead to b.dll;
// M's forwarder to missing.dll.
TEST(Describe, TheSummaryNamesTheDllsThatLeftEntriesPlain) {
  const std::string missing =
      "   missing.dll not found beside a.dll or on the search path: 1 entry left plain\n";
  Bytes b = target_dll();
  harness::Outcome with_b =
      harness::run(described_dll(), {"-d", "-p"}, "a.dll", {"b.dll=" + text(b)});
  ASSERT_EQ(with_b.status, 0) << with_b.out;
  ASSERT_EQ(with_b.def, def_of(kDescribed, "a.dll"));
  EXPECT_NE(with_b.out.find("   Original DLL Name:  a.dll\n\n"
                            "   Described:      3 DATA, 10 with a stdcall size, "
                            "1 written both ways (@0), 12 plain\n" +
                            missing + "\n"),
            std::string::npos)
      << with_b.out;

  // Without b.dll the five entries that lead there stay plain (D was DATA).
  harness::Outcome alone = harness::run(described_dll(), {"-d", "-p"}, "a.dll");
  ASSERT_EQ(alone.status, 0) << alone.out;
  EXPECT_NE(alone.out.find("   Described:      2 DATA, 6 with a stdcall size, "
                           "1 written both ways (@0), 17 plain\n"
                           "   b.dll not found beside a.dll or on the search path: 5 entries left plain\n" +
                           missing + "\n"),
            std::string::npos)
      << alone.out;

  // With -k only the current directory was searched, and the line says so.
  harness::Outcome local = harness::run(described_dll(), {"-d", "-p", "-k"}, "a.dll");
  EXPECT_NE(local.out.find("   b.dll not found beside a.dll or in the current directory: 5 entries "
                           "left plain\n"),
            std::string::npos)
      << local.out;

  // Logging off (-l toggles it) or no -d: no summary, and the same .def.
  harness::Outcome quiet = harness::run(described_dll(), {"-d", "-p", "-l"}, "a.dll");
  EXPECT_EQ(quiet.def, alone.def);
  EXPECT_EQ(quiet.out.find("Described:"), std::string::npos) << quiet.out;
  harness::Outcome plain = harness::run(described_dll(), {"-p"}, "a.dll");
  EXPECT_EQ(plain.out.find("Described:"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.find("left plain"), std::string::npos) << plain.out;

  // A b.dll that is there but cannot be used is named with where it lies
  // and why; one whose exports all forward to c.dll, which is missing,
  // leaves the entries plain because of c.dll.
  ExportTable x64_exports;
  x64_exports.dll_name = "b.dll";
  x64_exports.add("G", 0x1000);
  Image no_exports;
  no_exports.add_section(".text", 0x1000, Bytes(0x10, 0xc3)).characteristics = kCode;
  ExportTable forwarded;
  forwarded.dll_name = "b.dll";
  forwarded.add_forwarder("G", "c.G").add_forwarder("Second", "c.Second").add_forwarder("V", "c.V");
  struct Case {
    std::string existing;  // as harness::run takes it
    std::string line;      // the DLL's line, after "   "; the directory stands for "@/"
  } cases[] = {
      {"b.dll=MZ but nothing more", "b.dll at @/b.dll is no PE image"},
      {"b.dll=" + text(pe_fixture::simple_dll(x64_exports, true).build()),
       "b.dll at @/b.dll is for another machine"},
      {"b.dll=" + text(no_exports.build()), "b.dll at @/b.dll has no usable export table"},
      {"b.dll/", "b.dll at @/b.dll cannot be read"},  // a directory at the name
      {"b.dll=" + text(pe_fixture::simple_dll(forwarded).build()),
       "c.dll not found beside a.dll or on the search path"},
  };
  for (const Case& c : cases) {
    harness::Outcome o = harness::run(described_dll(), {"-d", "-p"}, "a.dll", {c.existing});
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(o.def, alone.def) << c.line;
    std::string line = c.line;
    if (size_t at = line.find("@/"); at != std::string::npos)
      line.replace(at, 1, o.path.substr(0, o.path.rfind('/')));
    EXPECT_NE(o.out.find("   Described:      2 DATA, 6 with a stdcall size, "
                         "1 written both ways (@0), 17 plain\n   " +
                         line +
                         ": 5 entries left plain\n" + missing + "\n"),
              std::string::npos)
        << c.line << " in:\n" << o.out;
  }
}

// The summary's numbers, and where a DLL line stands: "N entries left plain".
struct Summary {
  bool found = false;
  long data = 0, stdcall = 0, both_ways = 0, plain = 0;
  std::string plain_text;  // as printed
};

long number(const std::string& grouped) {
  EXPECT_TRUE(std::regex_match(grouped, std::regex("[0-9]{1,3}(,[0-9]{3})*"))) << grouped;
  std::string digits;
  for (char c : grouped)
    if (c != ',') digits += c;
  return std::stol(digits);
}

Summary summary_of(const std::string& out) {
  Summary s;
  std::smatch m;
  if (std::regex_search(out, m, std::regex("\n   Described:      ([0-9,]+) DATA, ([0-9,]+) with a "
                                           "stdcall size, ([0-9,]+) written both ways \\(@0\\), "
                                           "([0-9,]+) plain\n"))) {
    s.found = true;
    s.data = number(m[1]);
    s.stdcall = number(m[2]);
    s.both_ways = number(m[3]);
    s.plain = number(m[4]);
    s.plain_text = m[4];
  }
  return s;
}

// -1 when no line names `dll`.
long left_plain_by(const std::string& out, const std::string& dll) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex("\n   " + dll + " not found beside kernel32\\.dll or on "
                                            "the search path: ([0-9,]+) entries left plain\n")))
    return -1;
  return number(m[1]);
}

// The trace lines whose reason ends in "<dll> not found".
long traced_as_not_found(const std::string& out, const std::string& dll) {
  long n = 0;
  const std::string tail = ": " + dll + " not found\n";
  for (size_t at = 0; (at = out.find(tail, at)) != std::string::npos; at += tail.size()) {
    size_t line = out.rfind('\n', at);
    if (out.compare(line + 1, 16, "Plain entry for ") == 0) ++n;
  }
  return n;
}

// Wine's i386 kernel32.dll forwards to and imports from kernelbase.dll and
// ntdll.dll. Copied alone into a folder, a thousand of its entries stay
// plain and the summary says which DLL is to blame for how many; with the
// two beside it, those lines go and the entries get their sizes.
TEST(Describe, TheSummaryOfWinesKernel32AloneAndWithKernelbase) {
  const std::string wine = "/usr/lib/i386-linux-gnu/wine/i386-windows/";
  for (const char* dll : {"kernel32.dll", "kernelbase.dll", "ntdll.dll"}) {
    if (!blackbox::file_exists(wine + dll))
      GTEST_SKIP() << wine << dll << " is absent (Debian package wine32)";
  }
  blackbox::TempDir dir;
  // A linker that speaks: the summary stands before what it says.
  blackbox::install_vortane(dir.path(), "echo the linker speaks\nexit 0\n");
  blackbox::copy_file(wine + "kernel32.dll", dir / "kernel32.dll");
  // Nothing along the search order holds Wine's DLLs.
  const std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"LIB", ""}};
  auto run = [&] {
    blackbox::Result r =
        blackbox::run(dir / "vortane", {"-d", "-x", "-p", "kernel32.dll"}, dir.path(), env);
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  };

  const std::string alone_out = run();
  const std::string alone_def = blackbox::read_file(dir / "kernel32.def");
  Summary alone = summary_of(alone_out);
  ASSERT_TRUE(alone.found) << alone_out;
  long kernelbase = left_plain_by(alone_out, "kernelbase\\.dll");
  long ntdll = left_plain_by(alone_out, "NTDLL\\.dll");
  std::cout << "kernel32 alone: " << alone.data << " DATA, " << alone.stdcall << " stdcall, "
            << alone.both_ways << " both ways, " << alone.plain << " plain; kernelbase.dll " << kernelbase << ", NTDLL.dll " << ntdll
            << "\n";
  ASSERT_GT(kernelbase, 0) << alone_out;
  // Each count is the entries whose -x line blames that DLL.
  EXPECT_EQ(kernelbase, traced_as_not_found(alone_out, "kernelbase.dll"));
  EXPECT_EQ(ntdll, traced_as_not_found(alone_out, "NTDLL.dll"));
  EXPECT_LE(kernelbase + ntdll, alone.plain);
  if (alone.plain >= 1000) {
    EXPECT_NE(alone.plain_text.find(','), std::string::npos) << alone.plain_text;
  }
  size_t summary_at = alone_out.find("\n   Described:");
  EXPECT_LT(summary_at, alone_out.find("the linker speaks")) << alone_out;
  EXPECT_LT(alone_out.rfind("Plain entry for "), summary_at) << alone_out;

  // With kernelbase.dll beside it, what kernelbase's own code and
  // forwarders lead to in ntdll.dll is blamed on ntdll.
  blackbox::copy_file(wine + "kernelbase.dll", dir / "kernelbase.dll");
  const std::string half_out = run();
  EXPECT_EQ(left_plain_by(half_out, "kernelbase\\.dll"), -1) << half_out;
  long ntdll_further = left_plain_by(half_out, "NTDLL\\.dll");
  EXPECT_GT(ntdll_further, ntdll) << half_out;
  EXPECT_EQ(ntdll_further, traced_as_not_found(half_out, "NTDLL.dll"));

  blackbox::copy_file(wine + "ntdll.dll", dir / "ntdll.dll");
  const std::string with_out = run();
  Summary with = summary_of(with_out);
  ASSERT_TRUE(with.found) << with_out;
  std::cout << "with kernelbase.dll and ntdll.dll: " << with.data << " DATA, " << with.stdcall
            << " stdcall, " << with.both_ways << " both ways, " << with.plain << " plain\n";
  EXPECT_EQ(left_plain_by(with_out, "kernelbase\\.dll"), -1) << with_out;
  EXPECT_EQ(left_plain_by(with_out, "NTDLL\\.dll"), -1) << with_out;
  EXPECT_EQ(with_out.find("kernelbase.dll not found"), std::string::npos);
  // The same names, counted once each; what the two DLLs kept plain (a few
  // of them stay plain for reasons found in their code) now has a size.
  EXPECT_EQ(with.data + with.stdcall + with.both_ways + with.plain,
            alone.data + alone.stdcall + alone.both_ways + alone.plain);
  EXPECT_EQ(with.data, alone.data);
  EXPECT_LE(with.plain, alone.plain - kernelbase);
  EXPECT_NE(blackbox::read_file(dir / "kernel32.def"), alone_def);
}
}  // namespace

// With -e -j the JSON listing says of each export what the .def of the same
// run says: "data": true for a DATA entry, "stdcall_bytes": N for an
// `name@N == name` entry, 0 for a name offered both ways, nothing else.
TEST(Describe, TheJsonListingSaysWhatTheDefSays) {
  Bytes b = target_dll();
  harness::Outcome o = harness::run(described_dll(), {"-d", "-e", "-j", "-m"}, "a.dll", {"b.dll=" + text(b)});
  ASSERT_EQ(o.status, 0) << o.out;
  ASSERT_EQ(o.def, def_of(kDescribed, "a.dll"));
  // Standard output is the JSON line alone.
  ASSERT_EQ(o.out.rfind("{\"file\": ", 0), 0u) << o.out;
  ASSERT_EQ(o.out.find('\n'), o.out.size() - 1) << o.out;
  const std::string json = o.out.substr(0, o.out.size() - 1);

  // What the JSON says of an export, its "name" field up to its closing '}'.
  auto fields_of = [&json](const std::string& name) {
    size_t at = json.find("\"name\": \"" + name + "\"");
    return at == std::string::npos ? std::string("missing") : json.substr(at, json.find('}', at) - at);
  };
  std::vector<std::string> names;
  for (const std::string& e : kDescribed) {
    std::string name = e.find(" == ") != std::string::npos ? e.substr(e.rfind(' ') + 1) : e.substr(0, e.find(' '));
    if (e.find("@0 == ") == std::string::npos) names.push_back(name);
  }
  for (const std::string& name : names) {
    std::string want;
    for (const std::string& e : kDescribed) {
      if (e == name + " DATA") want = ", \"data\": true";
      const std::string tail = " == " + name;
      if (e.size() > tail.size() && e.compare(e.size() - tail.size(), std::string::npos, tail) == 0) {
        std::string symbol = e.substr(0, e.find(' '));
        want = ", \"stdcall_bytes\": " + symbol.substr(symbol.rfind('@') + 1);
      }
    }
    std::string got = fields_of(name);
    if (want.empty()) {
      EXPECT_EQ(got.find("\"data\""), std::string::npos) << name << ": " << got;
      EXPECT_EQ(got.find("stdcall_bytes"), std::string::npos) << name << ": " << got;
    } else {
      EXPECT_NE(got.find(want), std::string::npos) << name << ": " << got << " lacks " << want;
    }
  }
  // The counts of the summary agree with the exports' own marks.
  auto count = [&json](const std::string& what) {
    size_t n = 0;
    for (size_t at = json.find(what); at != std::string::npos; at = json.find(what, at + 1)) ++n;
    return n;
  };
  // An entry written both ways says "stdcall_bytes": 0 and is counted apart.
  const size_t data = count(", \"data\": true"), both = count(", \"stdcall_bytes\": 0}");
  const size_t sized = count(", \"stdcall_bytes\": ") - both;
  const size_t exports = count("{\"ordinal\": ");
  EXPECT_EQ(both, 1u) << json;  // plain_ret
  EXPECT_NE(json.find(", \"describe\": {\"data\": " + std::to_string(data) +
                      ", \"stdcall\": " + std::to_string(sized) +
                      ", \"both_ways\": " + std::to_string(both) +
                      ", \"plain\": " + std::to_string(exports - data - sized - both) +
                      ", \"unusable\": ["),
            std::string::npos)
      << json;
  // Without -d the JSON says nothing of the kind.
  harness::Outcome plain = harness::run(described_dll(), {"-e", "-j"}, "a.dll", {"b.dll=" + text(b)});
  EXPECT_EQ(plain.out.find("stdcall_bytes"), std::string::npos);
  EXPECT_EQ(plain.out.find("\"data\""), std::string::npos);
  EXPECT_EQ(plain.out.find("\"describe\""), std::string::npos);
}

namespace {

// What the summary, the JSON object and the .def of one x86 DLL say of
// its entries.
struct Counted {
  Summary summary;
  std::string json_counts;  // the "describe" object's counts, up to "unusable"
  long sized_in_def = 0;    // "name@N == name" entries, N > 0
  long both_in_def = 0;     // "name@0 == name" entries
};

Counted count_described(const Bytes& dll) {
  Counted c;
  harness::Outcome o = harness::run(dll, {"-d"}, "c.dll");
  EXPECT_EQ(o.status, 0) << o.out;
  c.summary = summary_of(o.out);
  EXPECT_TRUE(c.summary.found) << o.out;
  std::smatch m;
  const std::regex sized("@([0-9]+) == ");
  for (auto it = std::sregex_iterator(o.def.begin(), o.def.end(), sized); it != std::sregex_iterator();
       ++it) {
    ++((*it)[1] == "0" ? c.both_in_def : c.sized_in_def);
  }
  harness::Outcome j = harness::run(dll, {"-d", "-j"}, "c.dll");
  EXPECT_EQ(j.status, 0) << j.out;
  if (std::regex_search(j.out, m, std::regex("\"describe\": \\{([^[]*), \"unusable\""))) {
    c.json_counts = m[1];
  }
  return c;
}

// An x86 DLL whose functions are all cdecl: every one returns with a plain
// ret, so each is written both ways (f, and f@0 == f), and none is counted
// as given a stdcall size.
TEST(Describe, AnAllCdeclDllIsCountedWrittenBothWaysNotStdcall) {
  ExportTable t;
  t.dll_name = "c.dll";
  t.add("compress", 0x1000).add("inflate", 0x1010).add("crc32", 0x1020);
  Bytes code(0x30, 0xcc);
  put(code, 0x00, {0xc3});                          // ret
  put(code, 0x10, {0x85, 0xc0, 0x74, 0x01, 0xc3, 0xc3});  // two paths, both ret
  put(code, 0x20, {0x31, 0xc0, 0xc3});              // xor eax, eax; ret
  Image image;
  image.add_section(".text", 0x1000, code).characteristics = kCode;
  image.add_exports(t, ".edata", 0x2000);
  Counted c = count_described(image.build());
  EXPECT_EQ(c.summary.stdcall, 0);
  EXPECT_EQ(c.summary.both_ways, 3);
  EXPECT_EQ(c.summary.plain, 0);
  EXPECT_EQ(c.both_in_def, 3);
  EXPECT_EQ(c.sized_in_def, 0);
  EXPECT_EQ(c.json_counts, "\"data\": 0, \"stdcall\": 0, \"both_ways\": 3, \"plain\": 0");
}

// mingw-w64's i686 zlib1.dll: a real all-cdecl DLL.
TEST(Describe, MingwZlibIsCountedWrittenBothWaysNotStdcall) {
  const std::string zlib = "/usr/i686-w64-mingw32/lib/zlib1.dll";
  if (!blackbox::file_exists(zlib)) GTEST_SKIP() << zlib << " is absent (Debian package libz-mingw-w64)";
  const std::string bytes = blackbox::read_file(zlib);
  Counted c = count_described(Bytes(bytes.begin(), bytes.end()));
  std::cout << "zlib1.dll: " << c.summary.data << " DATA, " << c.summary.stdcall << " stdcall, "
            << c.summary.both_ways << " both ways, " << c.summary.plain << " plain\n";
  EXPECT_EQ(c.summary.stdcall, 0);
  EXPECT_GT(c.summary.both_ways, 50);
  EXPECT_EQ(c.both_in_def, c.summary.both_ways);
  EXPECT_EQ(c.sized_in_def, 0);
  EXPECT_EQ(c.json_counts, "\"data\": " + std::to_string(c.summary.data) + ", \"stdcall\": 0, " +
                               "\"both_ways\": " + std::to_string(c.summary.both_ways) +
                               ", \"plain\": " + std::to_string(c.summary.plain));
}

// A call to an import that never comes back ends the path: the import is
// known by its whole name, never by a part of it or a name that holds it.
TEST(Describe, ImportsThatNeverReturnAreKnownByTheirWholeName) {
  const struct {
    const char* name;
    bool never;
  } cases[] = {
      {"ExitProcess", true},        {"exit", true},
      {"_exit", true},              {"__wine_spec_unimplemented_stub", true},
      {"abort", true},              {"longjmp", true},
      {"ExitProces", false},        {"ExitProcessA", false},
      {"exit_", false},             {"exi", false},
      {"", false},                  {"Exit", false},
      {"EXITPROCESS", false},
  };
  for (const auto& c : cases) EXPECT_EQ(never_returns(c.name), c.never) << c.name;
  // A name with a zero byte inside is not the name before it.
  EXPECT_FALSE(never_returns(std::string("exit\0x", 6)));
}

}  // namespace
