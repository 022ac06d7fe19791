// Real linker, real loader: a DLL built with clang and lld-link, an import
// library made by LINK from a hand-written .def, a program linked against
// it by lld-link, its import table read by llvm-readobj and checked against
// the DLL's exports, and the program run under wine where this host runs
// programs of its machine; the exit code says which calls into the DLL worked. The
// .exp is put to the same test: a second DLL is linked from it instead of a
// .def and must export the same table.
#include <gtest/gtest.h>

#include <algorithm>

#include "blackbox.h"
#include "link_test_util.h"
#include "windows_programs.h"

namespace {

using blackbox::Result;
using blackbox::TempDir;

const char kDllSource[] = R"(
extern "C" {
int add(int a, int b) { return a + b; }
int counter = 7;
int bump(void) { return ++counter; }
int by_ord(void) { return 5; }
#if defined(_M_IX86)
int __stdcall st_ms(int x) { return x * 2; }
int __stdcall st_gnu(int x) { return x * 3; }
int __fastcall fast(int a, int b) { return a * b; }
#endif
}
int mul(int a, int b) { return a * b + 1; }
)";

// The program: every check that works sets one bit; 128 marks that the
// entry point ran at all.
const char kExeSource[] = R"(
extern "C" {
__declspec(dllimport) int add(int, int);
__declspec(dllimport) extern int counter;
int bump(void);
int by_ord(void);
#if defined(_M_IX86)
int __stdcall st_ms(int);
int __stdcall st_gnu(int);
int __fastcall fast(int, int);
#endif
}
int mul(int, int);
extern "C" int entry(void) {
  int ok = 128;
  if (add(2, 3) == 5) ok |= 1;
  if (counter == 7 && bump() == 8 && counter == 8) ok |= 2;
  if (by_ord() == 5) ok |= 4;
#if defined(_M_IX86)
  if (st_ms(4) == 8) ok |= 8;
  if (st_gnu(4) == 12) ok |= 16;
  if (fast(6, 7) == 42) ok |= 32;
#endif
  if (mul(3, 4) == 13) ok |= 64;
  return ok;
}
)";

const char* const kCheckNames[] = {"add (cdecl)", "counter (DATA)", "by_ord (NONAME @7)",
                                "_st_ms@4 (MSVC stdcall)", "st_gnu@4 (MinGW stdcall)",
                                "@fast@8 (fastcall)", "?mul@@YAHHH@Z (C++)"};

std::string failed_checks(int status, int expected) {
  std::string s;
  for (int bit = 0; bit < 7; ++bit) {
    if ((expected & (1 << bit)) && !(status & (1 << bit))) s += std::string(" ") + kCheckNames[bit];
  }
  return s;
}

struct Target {
  const char* label;
  const char* triple;
  const char* lld_machine;
  const char* link_machine;
  bool x86;
};

const Target kTargets[] = {
    {"x86", "i686-pc-windows-msvc", "x86", "ix86", true},
    {"x64", "x86_64-pc-windows-msvc", "x64", "x64", false},
    {"arm64", "aarch64-pc-windows-msvc", "arm64", "arm64", false},
    {"arm", "thumbv7-pc-windows-msvc", "arm", "arm", false},
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.label; }

// How the DLL itself is linked: the export names as the DLL must show them.
std::string dll_build_def(const Target& t) {
  std::string d = "LIBRARY test.dll\nEXPORTS\n  add\n  counter DATA\n  bump\n  by_ord @7 NONAME\n";
  if (t.x86) d += "  _st_ms@4\n  st_gnu@4=_st_gnu@4\n  @fast@8\n";
  return d + "  ?mul@@YAHHH@Z\n";
}

// The hand-written .def LINK gets: the names exactly as the DLL exports them.
std::string library_def(const Target& t) {
  std::string d = "LIBRARY \"test.dll\"\r\n\r\nEXPORTS\r\n    add\r\n    counter DATA\r\n    bump\r\n"
                  "    by_ord @7 NONAME\r\n";
  if (t.x86) d += "    _st_ms@4\r\n    st_gnu@4\r\n    @fast@8\r\n";
  // A forwarder: nothing of the DLL's own, the loader follows the text.
  return d + "    ?mul@@YAHHH@Z\r\n    heap=KERNEL32.HeapAlloc\r\n";
}

std::vector<std::string> expected_imports(const Target& t) {
  std::vector<std::string> names = {"add", "counter", "bump", "?mul@@YAHHH@Z"};
  if (t.x86) {
    names.push_back("_st_ms@4");
    names.push_back("st_gnu@4");
    names.push_back("@fast@8");
  }
  std::sort(names.begin(), names.end());
  return names;
}

int expected_status(const Target& t) { return t.x86 ? 255 : 128 | 1 | 2 | 4 | 64; }

bool have_build_tools() {
  return !linktest::tool_path("clang++").empty() && !linktest::tool_path("lld-link").empty() &&
         !linktest::tool_path("llvm-readobj").empty();
}

void compile(const TempDir& dir, const Target& t, const std::string& source, const std::string& obj) {
  blackbox::write_file(dir / (obj + ".cc"), source);
  Result r = linktest::run_tool("clang++", {"-target", t.triple, "-O1", "-fno-exceptions", "-c",
                                            obj + ".cc", "-o", obj + ".obj"},
                                dir.path());
  ASSERT_EQ(r.status, 0) << t.label << ": " << r.err;
}

// Runs exe.exe in `dir` where programs of the target run here; elsewhere the
// test ends as skipped, saying why, after the static checks it made.
void run_program(const TempDir& dir, const Target& t) {
  std::string why;
  if (!windows::can_run(t.label, &why)) GTEST_SKIP() << "import table checked; not run: " << why;
  Result w = windows::run(t.label, dir.path(), "exe.exe");
  EXPECT_EQ(w.status, expected_status(t))
      << t.label << ": failed:" << failed_checks(w.status, expected_status(t)) << "\n" << w.err;
}

class LinkInterop : public ::testing::TestWithParam<Target> {};

TEST_P(LinkInterop, ProgramLinkedAgainstOurLibraryCallsTheDll) {
  const Target& t = GetParam();
  if (!have_build_tools()) GTEST_SKIP() << "clang++, lld-link or llvm-readobj not found";
  TempDir dir;

  // The DLL, keeping none of the import library lld-link writes.
  compile(dir, t, kDllSource, "dll");
  blackbox::write_file(dir / "dll-build.def", dll_build_def(t));
  Result d = linktest::run_tool(
      "lld-link", {"/nologo", "/dll", "/noentry", "/nodefaultlib", std::string("/machine:") + t.lld_machine,
                   "/def:dll-build.def", "/out:test.dll", "/implib:discarded.lib", "dll.obj"},
      dir.path());
  ASSERT_EQ(d.status, 0) << d.err;
  std::remove((dir / "discarded.lib").c_str());
  std::remove((dir / "discarded.exp").c_str());

  // The import library, by LINK.
  Result k = linktest::make_library(dir, "test", library_def(t), t.link_machine);
  ASSERT_EQ(k.status, 0) << k.err;
  EXPECT_EQ(k.out, "   Creating library test.lib and object test.exp\n");

  // The program, by lld-link against our library only.
  compile(dir, t, kExeSource, "exe");
  Result e = linktest::run_tool(
      "lld-link", {"/nologo", "/entry:entry", "/nodefaultlib", "/subsystem:console",
                   std::string("/machine:") + t.lld_machine, "/out:exe.exe", "exe.obj", "test.lib"},
      dir.path());
  ASSERT_EQ(e.status, 0) << t.label << ": " << e.err;

  EXPECT_EQ(windows::check_imports(dir.path(), "exe.exe", "test.dll", dir / "test.dll", expected_imports(t),
                                   {7}),
            "")
      << t.label;
  run_program(dir, t);
}

TEST_P(LinkInterop, DllLinkedFromOurExportFileExportsTheTable) {
  const Target& t = GetParam();
  if (!have_build_tools()) GTEST_SKIP() << "clang++, lld-link or llvm-readobj not found";
  TempDir dir;
  compile(dir, t, kDllSource, "dll");
  Result k = linktest::make_library(dir, "test", library_def(t), t.link_machine);
  ASSERT_EQ(k.status, 0) << k.err;
  // No .def for lld-link this time: the export table is our .exp's .edata.
  Result d = linktest::run_tool(
      "lld-link", {"/nologo", "/dll", "/noentry", "/nodefaultlib", std::string("/machine:") + t.lld_machine,
                   "/out:test.dll", "/implib:discarded.lib", "dll.obj", "test.exp"},
      dir.path());
  ASSERT_EQ(d.status, 0) << t.label << ": " << d.err;
  Result x = linktest::run_tool("llvm-readobj", {"--coff-exports", "test.dll"}, dir.path());
  ASSERT_EQ(x.status, 0) << x.err;
  Result h = linktest::run_tool("llvm-readobj", {"--file-headers", "test.dll"}, dir.path());
  ASSERT_EQ(h.status, 0) << h.err;
  unsigned long table_rva = 0, table_size = 0;
  for (const std::string& line : linktest::lines(h.out)) {
    std::string l = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (l.rfind("ExportTableRVA: ", 0) == 0) table_rva = std::stoul(l.substr(16), nullptr, 16);
    if (l.rfind("ExportTableSize: ", 0) == 0) table_size = std::stoul(l.substr(17), nullptr, 16);
  }
  std::vector<std::string> names;
  std::string ordinal_of_unnamed;
  std::string last_ordinal, last_name;
  for (const std::string& line : linktest::lines(x.out)) {
    std::string l = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (l.rfind("Ordinal: ", 0) == 0) last_ordinal = l.substr(9);
    if (l == "Name:" || l == "Name: ") ordinal_of_unnamed = last_ordinal;
    if (l.rfind("Name: ", 0) == 0) last_name = l.size() > 6 ? l.substr(6) : "";
    if (l.rfind("Name: ", 0) == 0 && l.size() > 6) names.push_back(l.substr(6));
    if (l.rfind("RVA: ", 0) == 0) {
      // A forwarder's address lies inside the export table (it is the text);
      // every other export's lies outside it.
      unsigned long rva = std::stoul(l.substr(5), nullptr, 16);
      bool inside = rva >= table_rva && rva < table_rva + table_size;
      EXPECT_EQ(inside, last_name == "heap") << last_name << " at " << l;
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> want = expected_imports(t);
  want.push_back("bump");
  want.push_back("heap");
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());
  EXPECT_EQ(names, want) << x.out;
  EXPECT_EQ(ordinal_of_unnamed, "7") << x.out;

  compile(dir, t, kExeSource, "exe");
  Result e = linktest::run_tool(
      "lld-link", {"/nologo", "/entry:entry", "/nodefaultlib", "/subsystem:console",
                   std::string("/machine:") + t.lld_machine, "/out:exe.exe", "exe.obj", "test.lib"},
      dir.path());
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_EQ(windows::check_imports(dir.path(), "exe.exe", "test.dll", dir / "test.dll", expected_imports(t),
                                   {7}),
            "")
      << t.label;
  run_program(dir, t);
}

// The check that stands in for a run where a program cannot run must itself
// catch a library that asks the loader for what the DLL does not export.
TEST(StaticImportCheck, CatchesALibraryThatAsksForWhatTheDllLacks) {
  if (!have_build_tools()) GTEST_SKIP() << "clang++, lld-link or llvm-readobj not found";
  const Target& t = kTargets[1];
  TempDir dir;
  compile(dir, t, "extern \"C\" { int add(int a, int b) { return a + b; }\n"
                  "int sub(int a, int b) { return a - b; }\nint by_ord(void) { return 5; } }\n",
          "dll");
  blackbox::write_file(dir / "dll-build.def", "LIBRARY test.dll\nEXPORTS\n  add\n  Sub=sub\n  by_ord @7 NONAME\n");
  Result d = linktest::run_tool(
      "lld-link", {"/nologo", "/dll", "/noentry", "/nodefaultlib", "/machine:x64", "/def:dll-build.def",
                   "/out:test.dll", "/implib:discarded.lib", "dll.obj"},
      dir.path());
  ASSERT_EQ(d.status, 0) << d.err;
  // The same DLL, as a version that no longer exports Sub.
  blackbox::write_file(dir / "lacking.def", "LIBRARY test.dll\nEXPORTS\n  add\n  by_ord @7 NONAME\n");
  d = linktest::run_tool("lld-link", {"/nologo", "/dll", "/noentry", "/nodefaultlib", "/machine:x64",
                                      "/def:lacking.def", "/out:lacking.dll", "/implib:discarded.lib", "dll.obj"},
                         dir.path());
  ASSERT_EQ(d.status, 0) << d.err;
  compile(dir, t, "extern \"C\" { __declspec(dllimport) int add(int, int); int Sub(int, int); int by_ord(void);\n"
                  "int entry(void) { return add(1, 2) + Sub(3, 4) + by_ord(); } }\n",
          "exe");

  const char kRight[] = "LIBRARY test.dll\nEXPORTS\n  add\n  Sub\n  by_ord @7 NONAME\n";
  struct Case {
    const char* def;
    const char* dll;    // the DLL the program will load
    const char* fault;  // "" where the library is right
  } cases[] = {
      {kRight, "test.dll", ""},
      {"LIBRARY tset.dll\nEXPORTS\n  add\n  Sub\n  by_ord @7 NONAME\n", "test.dll",
       "imports from tset.dll, not from test.dll alone"},
      {"LIBRARY test.dll\nEXPORTS\n  add\n  Sub\n  by_ord @12 NONAME\n", "test.dll",
       "does not export the imported ordinal 12"},
      {kRight, "lacking.dll", "does not export the imported name Sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.def);
    Result k = linktest::make_library(dir, "lib", c.def, "x64");
    ASSERT_EQ(k.status, 0) << k.out << k.err;
    Result e = linktest::run_tool("lld-link", {"/nologo", "/entry:entry", "/nodefaultlib", "/subsystem:console",
                                               "/machine:x64", "/out:exe.exe", "exe.obj", "lib.lib"},
                                  dir.path());
    ASSERT_EQ(e.status, 0) << e.err;
    std::string faults = windows::check_imports(dir.path(), "exe.exe", "test.dll", dir / c.dll,
                                                {"Sub", "add"}, {7});
    if (*c.fault) {
      EXPECT_NE(faults.find(c.fault), std::string::npos) << faults;
    } else {
      EXPECT_EQ(faults, "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, LinkInterop, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return info.param.label; });

}  // namespace
