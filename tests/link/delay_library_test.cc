// LINK -delaylib: delay-load import libraries for GNU ld and lld in MinGW
// mode. The members are read by llvm-readobj and llvm-nm; a program linked
// against the library by each toolchain runs under wine, loads test.dll at
// its first call (the double function's included), and finds the delay
// descriptor's tables as the helper left them; with the DLL missing it
// starts and fails at the first call.
#include <gtest/gtest.h>

#include <algorithm>

#include "blackbox.h"
#include "delay_programs.h"
#include "link_test_util.h"
#include "windows_programs.h"

namespace {

using blackbox::Result;
using blackbox::TempDir;

Result make_delay_library(const TempDir& dir, const std::string& def_text, const std::string& machine) {
  blackbox::write_file(dir / "test.def", def_text);
  return blackbox::run(blackbox::link_bin(),
                       {"-lib", "-nologo", "-delaylib", "-machine:" + machine, "-out:test.lib", "-def:test.def"},
                       dir.path());
}

const char kDef[] =
    "LIBRARY \"test.dll\"\n"
    "EXPORTS\n"
    "  Close\n"
    "  Send@8 == Send\n"
    "  _g@4\n"
    "  ByOrdinal @7 NONAME\n"
    "  Counter DATA\n"
    "  Hidden PRIVATE\n";

TEST(DelayLibrary, ArchiveMapHoldsFunctionsDescriptorAndTailButNoData) {
  if (linktest::tool_path("llvm-nm").empty()) GTEST_SKIP() << "llvm-nm not found";
  struct Case {
    const char* machine;
    std::vector<std::string> symbols;
  };
  const Case cases[] = {
      {"x64",
       {"ByOrdinal", "Close", "Send@8", "_g@4", "__DELAY_IMPORT_DESCRIPTOR_test", "__imp_ByOrdinal",
        "__imp_Close", "__imp_Send@8", "__imp__g@4", "__tailMerge_test", "\x7ftest_NULL_DELAY_THUNK_DATA"}},
      // x86: C names with their underscore, `_g@4` (decorated already) as it stands.
      {"ix86",
       {"_ByOrdinal", "_Close", "_Send@8", "_g@4", "__DELAY_IMPORT_DESCRIPTOR_test", "__imp__ByOrdinal",
        "__imp__Close", "__imp__Send@8", "__imp__g@4", "__tailMerge_test", "\x7ftest_NULL_DELAY_THUNK_DATA"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Result r = make_delay_library(dir, kDef, c.machine);
    ASSERT_EQ(r.status, 0) << c.machine << ": " << r.err;
    EXPECT_EQ(r.out, "   Creating library test.lib and object test.exp\n");
    std::vector<std::string> expected;
    for (const std::string& s : c.symbols) expected.push_back(s + " in test.dll");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(linktest::archive_map(dir, "test.lib"), expected) << c.machine;
  }
}

TEST(DelayLibrary, EveryMemberReadsAsACoffObjectOfItsMachine) {
  if (linktest::tool_path("llvm-readobj").empty()) GTEST_SKIP() << "llvm-readobj not found";
  for (const char* machine : {"x64", "ix86"}) {
    TempDir dir;
    ASSERT_EQ(make_delay_library(dir, kDef, machine).status, 0);
    Result r = linktest::run_tool("llvm-readobj", {"--file-headers", "--sections", "--relocations", "--symbols",
                                                   "test.lib"},
                                  dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << machine;
    // A head, the terminators, and one member per function (Close, Send@8,
    // _g@4, ByOrdinal): no member for the DATA or PRIVATE entry.
    const std::string format = std::string("Format: ") + (machine[0] == 'x' ? "COFF-x86-64" : "COFF-i386");
    size_t members = 0;
    for (size_t at = r.out.find(format); at != std::string::npos; at = r.out.find(format, at + 1)) ++members;
    EXPECT_EQ(members, 6u) << machine;
    // The long section names come back whole from the string table.
    EXPECT_NE(r.out.find("Name: .data$dly746573742E646C6Cc"), std::string::npos) << machine;
    EXPECT_EQ(r.out.find("Counter"), std::string::npos) << machine;
    EXPECT_EQ(r.out.find("Hidden"), std::string::npos) << machine;
  }
}

// An exception raised by the delay helper (the DLL or the function not
// found) unwinds through the x64 tail: its unwind codes undo exactly what
// its prologue did.
TEST(DelayLibrary, X64TailCarriesUnwindCodesForItsPrologue) {
  if (linktest::tool_path("llvm-readobj").empty()) GTEST_SKIP() << "llvm-readobj not found";
  TempDir dir;
  ASSERT_EQ(make_delay_library(dir, kDef, "x64").status, 0);
  Result r = linktest::run_tool("llvm-readobj", {"--unwind", "test.lib"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> found;
  bool in_codes = false;
  for (const std::string& line : linktest::lines(r.out)) {
    const std::string text = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (text.rfind("StartAddress:", 0) == 0 || text.rfind("EndAddress:", 0) == 0 ||
        text.rfind("PrologSize:", 0) == 0) {
      found.push_back(text);
    }
    if (text == "UnwindCodes [") in_codes = true;
    else if (text == "]") in_codes = false;
    else if (in_codes) found.push_back(text);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"StartAddress: .text (0x0)", "EndAddress: .text +0x55 (0x4)",
                                             "PrologSize: 10", "0x0A: ALLOC_SMALL size=104",
                                             "0x06: PUSH_NONVOL reg=R9", "0x04: PUSH_NONVOL reg=R8",
                                             "0x02: PUSH_NONVOL reg=RDX", "0x01: PUSH_NONVOL reg=RCX"}));
}

TEST(DelayLibrary, ArmMachinesAreRefusedAndAnOlderLibraryStays) {
  for (const char* machine : {"arm64", "arm"}) {
    TempDir dir;
    blackbox::write_file(dir / "test.lib", "older library");
    Result r = make_delay_library(dir, kDef, machine);
    EXPECT_EQ(r.status, 1) << machine;
    EXPECT_EQ(r.out, "");
    const std::string label = std::string(machine) == "arm" ? "ARM" : "ARM64";
    EXPECT_EQ(r.err, "LINK: error: -delaylib: no delay-load library for " + label +
                         ": it is made for GNU ld and lld in MinGW mode, which link x86 and x64 programs only\n");
    EXPECT_EQ(blackbox::read_file(dir / "test.lib"), "older library");
    EXPECT_FALSE(blackbox::file_exists(dir / "test.exp"));
  }
}

TEST(DelayLibrary, VerboseCountsTheDataEntriesLeftOut) {
  TempDir dir;
  blackbox::write_file(dir / "test.def", kDef);
  Result r = blackbox::run(blackbox::link_bin(),
                           {"-lib", "-nologo", "-verbose", "-delaylib", "-machine:x64", "-def:test.def"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "LINK: 6 exports of test.dll for x64, from test.def\n"
            "LINK: a delay-load library; DATA entries left out: 1\n"
            "   Creating library test.lib and object test.exp\n");
}

class DelayLinkInterop : public ::testing::TestWithParam<delay::Toolchain> {};

TEST_P(DelayLinkInterop, ProgramLoadsTheDllAtItsFirstCall) {
  const delay::Toolchain& t = GetParam();
  const std::string missing = delay::missing_tools(t);
  if (!missing.empty()) GTEST_SKIP() << missing;
  TempDir dir;
  ASSERT_EQ(delay::build_dll(dir, t), "");
  Result k = make_delay_library(dir, delay::library_def(t), t.machine);
  ASSERT_EQ(k.status, 0) << k.err;
  Result b = delay::build_program(dir, t, "exe", {"test.lib"});
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  // Not imported at start-up: the import table does not name test.dll.
  windows::Imports imports;
  ASSERT_EQ(windows::read_imports(dir.path(), "exe.exe", &imports), "");
  EXPECT_EQ(std::count(imports.dlls.begin(), imports.dlls.end(), "test.dll"), 0);

  std::string why;
  if (!windows::can_run(t.arch, &why)) GTEST_SKIP() << "linked; not run: " << why;
  Result w = windows::run(t.arch, dir.path(), "exe.exe");
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.out, delay::expected_output(t));

  // Without the DLL the program starts, and the first call fails.
  TempDir bare;
  blackbox::copy_file(dir / "exe.exe", bare / "exe.exe");
  Result m = windows::run(t.arch, bare.path(), "exe.exe");
  EXPECT_EQ(m.status, 3) << m.err;
  EXPECT_EQ(m.out, delay::kMissingDllOutput);
}

// Linked only, nothing run.
class DelayLibraryLinks : public ::testing::TestWithParam<delay::Toolchain> {};

TEST_P(DelayLibraryLinks, ImportingTheDataEntryFailsNamingItsImpSymbol) {
  const delay::Toolchain& t = GetParam();
  const std::string missing = delay::missing_tools(t);
  if (!missing.empty()) GTEST_SKIP() << missing;
  TempDir dir;
  ASSERT_EQ(make_delay_library(dir, delay::library_def(t), t.machine).status, 0);
  Result b = delay::build_program(dir, t, "data", {"test.lib"},
                                  "__declspec(dllimport) extern int counter;\n"
                                  "int main(void) { return counter; }\n");
  EXPECT_NE(b.status, 0);
  // The symbol is __imp_counter (x86: __imp__counter); GNU ld shows an x86
  // symbol without its C underscore, lld says what the symbol stands for.
  std::string named = t.lld ? (t.x86 ? "undefined symbol: __declspec(dllimport) _counter"
                                     : "undefined symbol: __declspec(dllimport) counter")
                            : (t.x86 ? "undefined reference to `_imp__counter'" : "undefined reference to `__imp_counter'");
  EXPECT_NE((b.out + b.err).find(named), std::string::npos) << b.out << b.err;
}

std::string toolchain_name(const ::testing::TestParamInfo<delay::Toolchain>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Toolchains, DelayLinkInterop, ::testing::ValuesIn(delay::kToolchains), toolchain_name);
INSTANTIATE_TEST_SUITE_P(Toolchains, DelayLibraryLinks, ::testing::ValuesIn(delay::kToolchains), toolchain_name);

}  // namespace
