// -y: the library vortane makes is a delay-load library. Through a fake
// LINK: the command line, the DATA entries the library leaves out (the line
// after the .def, -j's member), the machines refused before anything is
// made. With the real LINK: programs linked by GNU ld and by lld in MinGW
// mode against what `vortane -y -d` made run under wine, and so does one
// that calls Wine's own i386 version.dll through its x86 library.
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "delay_programs.h"
#include "pe_writer.h"
#include "windows_programs.h"

using blackbox::Result;
using blackbox::TempDir;

namespace {

// One argument a line, a line "--" after each run.
const char kFakeLinker[] =
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> link-args.txt\n"
    "echo -- >> link-args.txt\n"
    "echo 'fake linker output'\n";

// Close and Open in .text; the data entries' addresses lie in .data, a
// section that is neither code nor executable, so -d makes them DATA.
pe_fixture::Bytes dll(uint16_t machine, const std::vector<std::string>& data) {
  pe_fixture::ExportTable table;
  table.add("Close", 0x1010).add("Open", 0x1020);
  uint32_t at = 0x3000;
  for (const std::string& name : data) table.add(name, at += 4);
  pe_fixture::Image image = pe_fixture::simple_dll(table, machine != 0x014c && machine != 0x01c4);
  image.machine = machine;
  image.add_section(".data", 0x3000, pe_fixture::Bytes(0x40, 0));
  return image.build();
}

class DelayLoad : public ::testing::Test {
 protected:
  void SetUp() override { blackbox::install_vortane(dir_.path(), kFakeLinker); }
  Result run(std::vector<std::string> args) {
    args.insert(args.begin(), "-p");  // the pause only costs time here
    return blackbox::run(dir_ / "vortane", args, dir_.path());
  }
  std::string args() {
    std::string path = dir_ / "link-args.txt";
    return blackbox::file_exists(path) ? blackbox::read_file(path) : "";
  }
  TempDir dir_;
};

TEST_F(DelayLoad, LinkIsAskedForADelayLoadLibraryUnderTheSameNames) {
  struct Case {
    uint16_t machine;
    std::vector<std::string> extra;  // switches besides -y
    std::string args;                // what LINK gets
  } cases[] = {
      {0x014c, {}, "-lib\n-nologo\n-delaylib\n-machine:ix86\n-out:m.lib\n-def:m.def\n--\n"},
      {0x8664, {}, "-lib\n-nologo\n-delaylib\n-machine:x64\n-out:m.lib\n-def:m.def\n--\n"},
      {0x8664, {"-o:out"}, "-lib\n-nologo\n-delaylib\n-machine:x64\n-out:out/m.lib\n-def:out/m.def\n--\n"},
      // A switch given twice cancels itself: the ordinary library.
      {0x8664, {"-Y"}, "-lib\n-nologo\n-machine:x64\n-out:m.lib\n-def:m.def\n--\n"},
  };
  for (const Case& c : cases) {
    blackbox::write_file(dir_ / "m.dll", dll(c.machine, {}));
    unlink((dir_ / "link-args.txt").c_str());
    std::vector<std::string> argv = {"-y", "-x", "m.dll"};
    argv.insert(argv.begin(), c.extra.begin(), c.extra.end());
    Result r = run(argv);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(args(), c.args);
    std::string shown = c.args.substr(0, c.args.size() - 4);  // the command as the trace shows it
    for (char& ch : shown) {
      if (ch == '\n') ch = ' ';
    }
    EXPECT_NE(r.out.find("\nCmd: LINK " + shown + "\nfake linker output\n"), std::string::npos) << r.out;
  }
}

TEST_F(DelayLoad, OnlyX86AndX64AreMadeAndAnOrdinaryLibraryElseStays) {
  struct Case {
    uint16_t machine;
    const char* what;
  } cases[] = {
      {0xaa64, "an ARM64 DLL"},
      {0x01c4, "an ARM DLL"},
      {0x0200, "this DLL's machine"},
  };
  for (const Case& c : cases) {
    blackbox::write_file(dir_ / "m.dll", dll(c.machine, {"Counter"}));
    blackbox::write_file(dir_ / "m.lib", "the ordinary library");
    unlink((dir_ / "m.def").c_str());
    Result r = run({"-y", "-d", "m.dll"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\n   Processing:     " + (dir_ / "m.dll") + "\n\n\n?No delay-load library for " + c.what +
                         " (GNU ld links x86 and x64 programs only): m.dll\n");
    EXPECT_EQ(args(), "");
    EXPECT_EQ(blackbox::read_file(dir_ / "m.lib"), "the ordinary library");
    EXPECT_FALSE(blackbox::file_exists(dir_ / "m.def"));

    // -j: the message is the file's error.
    r = run({"-y", "-d", "-j", "m.dll"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "{\"file\": \"" + (dir_ / "m.dll") + "\", \"error\": \"No delay-load library for " + c.what +
                         " (GNU ld links x86 and x64 programs only): m.dll\"}\n");
  }
  // Without -y the ARM64 DLL gets its ordinary library.
  blackbox::write_file(dir_ / "m.dll", dll(0xaa64, {}));
  EXPECT_EQ(run({"m.dll"}).status, 0);
  EXPECT_EQ(args(), "-lib\n-nologo\n-machine:arm64\n-out:m.lib\n-def:m.def\n--\n");
}

TEST_F(DelayLoad, TheDataEntriesLeftOutAreNamedAfterTheDefAndInTheJsonObject) {
  struct Case {
    std::vector<std::string> switches;
    std::vector<std::string> data;
    std::string line;  // "" when there is none
    std::string json;  // the member, "" when there is none
  } cases[] = {
      {{"-y", "-d"}, {"Counter", "Table"},
       "   Left out:       2 DATA entries of the delay-load library: Counter, Table\n\n",
       ", \"delay_left_out\": [\"Counter\", \"Table\"]"},
      {{"-y", "-d"}, {"Counter"}, "   Left out:       1 DATA entry of the delay-load library: Counter\n\n",
       ", \"delay_left_out\": [\"Counter\"]"},
      {{"-y", "-d"}, {}, "   Left out:       0 DATA entries of the delay-load library\n\n",
       ", \"delay_left_out\": []"},
      // Without -d nothing is known to be DATA.
      {{"-y"}, {"Counter"}, "   Left out:       0 DATA entries of the delay-load library\n\n",
       ", \"delay_left_out\": []"},
      // Without -y: the ordinary library, no line, no member.
      {{"-d"}, {"Counter"}, "", ""},
  };
  for (const Case& c : cases) {
    blackbox::write_file(dir_ / "m.dll", dll(0x014c, c.data));
    Result r = run([&] {
      std::vector<std::string> a = c.switches;
      a.push_back("m.dll");
      return a;
    }());
    EXPECT_EQ(r.status, 0);
    // After the .def (and -d's summary), before the linker runs.
    const std::string before_link = "\nfake linker output\n";
    size_t link_at = r.out.find(before_link);
    ASSERT_NE(link_at, std::string::npos) << r.out;
    if (c.line.empty()) {
      EXPECT_EQ(r.out.find("Left out"), std::string::npos) << r.out;
    } else {
      ASSERT_GE(link_at + 1, c.line.size());
      EXPECT_EQ(r.out.substr(link_at + 1 - c.line.size(), c.line.size()), c.line) << r.out;
    }
    std::vector<std::string> a = c.switches;
    a.push_back("-j");
    a.push_back("m.dll");
    r = run(a);
    EXPECT_EQ(r.status, 0);
    const size_t member = r.out.find(", \"delay_left_out\"");
    if (c.json.empty()) {
      EXPECT_EQ(member, std::string::npos) << r.out;
    } else {
      EXPECT_NE(r.out.find(c.json + ", \"def\": \"m.def\""), std::string::npos) << r.out;
    }
    // With logging off, no line.
    a = c.switches;
    a.push_back("-l");
    a.push_back("m.dll");
    EXPECT_EQ(run(a).out.find("Left out"), std::string::npos);
  }
}

// The real LINK, a real DLL, real linkers, wine.
class DelayEndToEnd : public ::testing::TestWithParam<delay::Toolchain> {
 protected:
  Result vortane(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv = {"-p"};
    argv.insert(argv.end(), args.begin(), args.end());
    return blackbox::run(tools_ / "vortane", argv, cwd);
  }
  void SetUp() override {
    blackbox::copy_file(blackbox::vortane_bin(), tools_ / "vortane");
    blackbox::copy_file(blackbox::link_bin(), tools_ / "LINK");
  }
  TempDir tools_;
};

TEST_P(DelayEndToEnd, ProgramLinkedAgainstTheLibraryLoadsTheDllAtItsFirstCall) {
  const delay::Toolchain& t = GetParam();
  const std::string missing = delay::missing_tools(t);
  if (!missing.empty()) GTEST_SKIP() << missing;
  TempDir dir;
  ASSERT_EQ(delay::build_dll(dir, t), "");
  Result v = vortane({"-y", "-d", "test.dll"}, dir.path());
  ASSERT_EQ(v.status, 0) << v.out;
  EXPECT_NE(v.out.find("\n   Left out:       1 DATA entry of the delay-load library: counter\n\n"
                       "   Creating library test.lib and object test.exp\n"),
            std::string::npos)
      << v.out;
  // -d's `Send@8 == Send` gives the x86 program its _Send@8.
  if (t.x86) {
    EXPECT_NE(blackbox::read_file(dir / "test.def").find("    Send@8 == Send\r\n"), std::string::npos);
  }

  Result b = delay::build_program(dir, t, "exe", {"test.lib"});
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  std::string why;
  if (!windows::can_run(t.arch, &why)) GTEST_SKIP() << "linked; not run: " << why;
  Result w = windows::run(t.arch, dir.path(), "exe.exe");
  EXPECT_EQ(w.status, 0) << w.err;
  // The same lines as with LINK's hand-written .def; by_ord is imported by
  // name here, since the DLL's table gives it one.
  EXPECT_EQ(w.out, delay::expected_output(t));

  TempDir bare;
  blackbox::copy_file(dir / "exe.exe", bare / "exe.exe");
  Result m = windows::run(t.arch, bare.path(), "exe.exe");
  EXPECT_EQ(m.status, 3) << m.err;
  EXPECT_EQ(m.out, delay::kMissingDllOutput);
}

std::string toolchain_name(const ::testing::TestParamInfo<delay::Toolchain>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(Toolchains, DelayEndToEnd, ::testing::ValuesIn(delay::kToolchains), toolchain_name);

const char kVersionProgram[] = R"(
#include <windows.h>
#include <stdio.h>
int main(void) {
  printf("%s\n", GetModuleHandleA("version.dll") ? "loaded" : "not loaded");
  fflush(stdout);
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeA("kernel32.dll", &handle);
  printf("%s\n", size > 0 ? "version information found" : "no version information");
  printf("%s\n", GetModuleHandleA("version.dll") ? "loaded" : "not loaded");
  return 0;
}
)";

// Wine's i386 version.dll, which programs commonly delay-load, through the
// x86 library of `vortane -y -d`: GetFileVersionInfoSizeA is __stdcall, so
// the program references _GetFileVersionInfoSizeA@8, which only -d's entry
// offers. -d follows the DLL's import thunks into kernelbase.dll beside it.
TEST(WineDllDelayEndToEnd, ProgramCallsWinesVersionDllThroughTheX86Library) {
  const delay::Toolchain& t = delay::kToolchains[0];
  ASSERT_STREQ(t.label, "gcc_i686");
  const std::string missing = delay::missing_tools(t);
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string version = "/usr/lib/i386-linux-gnu/wine/i386-windows/version.dll";
  if (!blackbox::file_exists(version)) GTEST_SKIP() << version << " is not installed (Debian package wine32:i386)";
  TempDir dir;
  Result v = blackbox::run(blackbox::vortane_bin(), {"-p", "-y", "-d", version}, dir.path());
  ASSERT_EQ(v.status, 0) << v.out;
  EXPECT_NE(blackbox::read_file(dir / "version.def").find("    GetFileVersionInfoSizeA@8 == GetFileVersionInfoSizeA\r\n"),
            std::string::npos);
  Result b = delay::build_program(dir, t, "ver", {"version.lib"}, kVersionProgram);
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  windows::Imports imports;
  ASSERT_EQ(windows::read_imports(dir.path(), "ver.exe", &imports), "");
  for (const std::string& d : imports.dlls) EXPECT_NE(d, "version.dll") << "imported at start-up";
  std::string why;
  if (!windows::can_run("x86", &why)) GTEST_SKIP() << "linked; not run: " << why;
  Result w = windows::run("x86", dir.path(), "ver.exe");
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(w.out, "not loaded\r\nversion information found\r\nloaded\r\n");
}

}  // namespace
