// The default run end to end, with the real LINK: a DLL built by clang and
// lld-link alone in a fresh directory, `vortane DLL`, then a program linked
// by lld-link against nothing but the library vortane made, its import
// table checked against the DLL's exports, and run under wine where this
// host can run programs of the DLL's machine.
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "windows_programs.h"

using blackbox::Result;
using blackbox::TempDir;

namespace {

const char kDllSource[] = R"(
extern "C" {
__declspec(dllexport) int twice(int x) { return 2 * x; }
__declspec(dllexport) int base_value = 20;
#if defined(_M_IX86)
__declspec(dllexport) int __stdcall thrice(int x) { return 3 * x; }
#endif
}
__declspec(dllexport) int mul(int a, int b) { return a * b; }
)";

// Each call that works sets a bit; 64 says the program ran at all.
const char kProgramSource[] = R"(
extern "C" {
__declspec(dllimport) int twice(int);
__declspec(dllimport) extern int base_value;
#if defined(_M_IX86)
__declspec(dllimport) int __stdcall thrice(int);
#endif
}
__declspec(dllimport) int mul(int, int);
extern "C" int entry(void) {
  int ok = 64;
  if (twice(21) == 42) ok |= 1;
  if (base_value == 20) ok |= 2;
  if (mul(6, 7) == 42) ok |= 4;
#if defined(_M_IX86)
  if (thrice(5) == 15) ok |= 8;
#else
  ok |= 8;
#endif
  return ok;
}
)";

struct Target {
  const char* label;
  const char* triple;
  const char* machine;  // lld-link's
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.label; }

const Target kTargets[] = {{"x86", "i686-pc-windows-msvc", "x86"},
                           {"x64", "x86_64-pc-windows-msvc", "x64"}};

bool have_tools(std::string* missing) {
  for (const char* tool : {"clang", "lld-link", "llvm-readobj"}) {
    if (!blackbox::have_tool(tool)) {
      *missing = std::string(tool) + " is not installed";
      return false;
    }
  }
  return true;
}

Result tool(const std::string& name, const std::vector<std::string>& args, const std::string& cwd) {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    if (blackbox::file_exists(dir + name)) return blackbox::run(dir + name, args, cwd);
  }
  Result r;
  r.err = name + " not found";
  return r;
}

// Compiles `source` for the target into `stem`.obj in `dir`.
void compile(const Target& t, const std::string& dir, const std::string& stem,
             const std::string& source) {
  blackbox::write_file(dir + "/" + stem + ".cpp", source);
  Result r = tool("clang", {"-target", t.triple, "-O1", "-c", stem + ".cpp", "-o", stem + ".obj"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
}

// Links `stem`.obj in `dir` against nothing but `library` into `stem`.exe.
void link_program(const Target& t, const std::string& dir, const std::string& stem,
                  const std::string& library) {
  Result r = tool("lld-link", {"/nologo", "/entry:entry", "/subsystem:console", "/nodefaultlib",
                               std::string("/machine:") + t.machine, "/out:" + stem + ".exe",
                               stem + ".obj", library},
                  dir);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// vortane and LINK live apart from the directory they work in.
class ToolsApart : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string missing;
    if (!have_tools(&missing)) GTEST_SKIP() << missing;
    blackbox::copy_file(blackbox::vortane_bin(), tools_ / "vortane");
    blackbox::copy_file(blackbox::link_bin(), tools_ / "LINK");
  }
  Result vortane(const std::vector<std::string>& args, const std::string& cwd) {
    // -p: the pause after each library only costs time here.
    std::vector<std::string> argv = {"-p"};
    argv.insert(argv.end(), args.begin(), args.end());
    return blackbox::run(tools_ / "vortane", argv, cwd);
  }
  TempDir tools_;
};

class EndToEnd : public ToolsApart, public ::testing::WithParamInterface<Target> {};

TEST_P(EndToEnd, AProgramLinkedAgainstTheLibraryCallsTheDll) {
  const Target& t = GetParam();
  TempDir build, work;
  ASSERT_NO_FATAL_FAILURE(compile(t, build.path(), "dll", kDllSource));
  Result r = tool("lld-link", {"/nologo", "/dll", "/noentry", "/nodefaultlib",
                               std::string("/machine:") + t.machine, "/out:calc.dll",
                               "/implib:thrown-away.lib", "dll.obj"},
                  build.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  blackbox::copy_file(build / "calc.dll", work / "calc.dll");

  r = vortane({"calc.dll"}, work.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(blackbox::list_dir(work.path()),
            (std::vector<std::string>{"calc.def", "calc.dll", "calc.lib"}));

  ASSERT_NO_FATAL_FAILURE(compile(t, work.path(), "program", kProgramSource));
  ASSERT_NO_FATAL_FAILURE(link_program(t, work.path(), "program", "calc.lib"));
  std::vector<std::string> names = {"base_value", "twice", "?mul@@YAHHH@Z"};
  if (std::string(t.label) == "x86") names.push_back("_thrice@4");
  EXPECT_EQ(windows::check_imports(work.path(), "program.exe", "calc.dll", work / "calc.dll", names), "");

  std::string why;
  if (!windows::can_run(t.label, &why)) GTEST_SKIP() << "import table checked; not run: " << why;
  Result w = windows::run(t.label, work.path(), "program.exe");
  EXPECT_EQ(w.status, 64 | 15) << t.label << ": " << w.err;
}

// A DLL of the platform, Wine's own kernel32 (with the kernelbase and ntdll
// that its forwarders lead to beside it), with nothing else to link
// against: callers declare the functions __stdcall as the headers do, which
// on x86 makes them _GetStdHandle@4 and so on, the sizes `-d` finds. A line
// written with WriteFile, the exit code from ExitProcess.
TEST_P(EndToEnd, ASystemDllOfWine) {
  const Target& t = GetParam();
  const std::string dir = std::string(t.label) == std::string("x64")
                              ? "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/"
                              : "/usr/lib/i386-linux-gnu/wine/i386-windows/";
  const std::string kernel32 = dir + "kernel32.dll";
  const std::vector<std::string> beside = {"kernel32.dll", "kernelbase.dll", "ntdll.dll"};
  for (const std::string& dll : beside)
    if (!blackbox::file_exists(dir + dll)) GTEST_SKIP() << dir + dll << " is not installed";
  TempDir work;
  for (const std::string& dll : beside) blackbox::copy_file(dir + dll, work / dll);
  Result r = vortane({"-l", "-d", "kernel32.dll"}, work.path());
  ASSERT_EQ(r.status, 0) << r.out;
  for (const std::string& dll : beside)
    unlink((work / dll).c_str());  // the program must load the system's own

  compile(t, work.path(), "hello", R"(
typedef void* HANDLE;
extern "C" {
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long);
__declspec(dllimport) int __stdcall WriteFile(HANDLE, const void*, unsigned long, unsigned long*, void*);
__declspec(dllimport) void __stdcall ExitProcess(unsigned);
int entry(void) {
  static const char line[] = "hello through our kernel32.lib\n";
  unsigned long written = 0;
  WriteFile(GetStdHandle((unsigned long)-11), line, sizeof line - 1, &written, 0);
  ExitProcess(written == sizeof line - 1 ? 42 : 1);
  return 0;
}
})");
  ASSERT_NO_FATAL_FAILURE(link_program(t, work.path(), "hello", "kernel32.lib"));
  EXPECT_EQ(windows::check_imports(work.path(), "hello.exe", "KERNEL32.dll", kernel32,
                                   {"ExitProcess", "GetStdHandle", "WriteFile"}),
            "");
  std::string why;
  if (!windows::can_run(t.label, &why)) GTEST_SKIP() << "import table checked; not run: " << why;
  Result w = windows::run(t.label, work.path(), "hello.exe");
  EXPECT_EQ(w.status, 42) << w.err;
  EXPECT_EQ(w.out, "hello through our kernel32.lib\n");
}

INSTANTIATE_TEST_SUITE_P(Machines, EndToEnd, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace

namespace {

// -d end to end: libraries that callers link the way the DLL's own headers
// declare it.
class DescribeEndToEnd : public ToolsApart {};

const Target kX86 = kTargets[0];
const Target kX64 = kTargets[1];

// An x86 DLL as a C compiler makes it: __stdcall functions exported
// undecorated through the .def of its own link, a cdecl function, a
// stdcall function without arguments and a variable.
const char kStdcallDllSource[] = R"(
extern "C" {
int __stdcall add3(int a, int b, int c) { return a + b + c; }
int __cdecl sub2(int a, int b) { return a - b; }
int __stdcall seven(void) { return 7; }
int counter = 35;
}
)";
const char kStdcallDllDef[] =
    "LIBRARY calc.dll\nEXPORTS\n    add3=_add3@12\n    sub2\n    seven=_seven@0\n    counter DATA\n";

// Declared as a header would; sub2 without dllimport goes through the
// library's thunk. Each call that works sets a bit; 64 says it ran at all.
const char kStdcallProgram[] = R"(
extern "C" {
__declspec(dllimport) int __stdcall add3(int, int, int);
int __cdecl sub2(int, int);
__declspec(dllimport) int __stdcall seven(void);
__declspec(dllimport) extern int counter;
int seven_as_cdecl(void);
int entry(void) {
  int ok = 64;
  if (add3(1, 2, 3) == 6) ok |= 1;
  if (sub2(10, 3) == 7) ok |= 2;
  if (seven() == 7) ok |= 4;
  if (counter == 35) ok |= 8;
  if (seven_as_cdecl() == 7) ok |= 16;
  return ok;
}
}
)";
// A caller that declares the argument-less function cdecl: _seven.
const char kCdeclCaller[] = R"(
extern "C" {
__declspec(dllimport) int seven(void);
int seven_as_cdecl(void) { return seven(); }
}
)";

TEST_F(DescribeEndToEnd, X86StdcallCdeclAndDataLinkAsHeadersDeclareThem) {
  TempDir build, work;
  ASSERT_NO_FATAL_FAILURE(compile(kX86, build.path(), "dll", kStdcallDllSource));
  blackbox::write_file(build / "calc-exports.def", std::string(kStdcallDllDef));
  Result r = tool("lld-link", {"/nologo", "/dll", "/noentry", "/nodefaultlib", "/machine:x86",
                               "/def:calc-exports.def", "/out:calc.dll", "/implib:thrown-away.lib",
                               "dll.obj"},
                  build.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  blackbox::copy_file(build / "calc.dll", work / "calc.dll");

  r = vortane({"-d", "-l", "calc.dll"}, work.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(blackbox::read_file(work / "calc.def"),
            "\r\nLIBRARY \"calc.dll\"\r\n\r\nEXPORTS\r\n"
            "    add3@12 == add3\r\n"
            "    counter DATA\r\n"
            "    seven\r\n    seven@0 == seven\r\n"
            "    sub2\r\n    sub2@0 == sub2\r\n"
            "\r\n");

  ASSERT_NO_FATAL_FAILURE(compile(kX86, work.path(), "program", kStdcallProgram));
  ASSERT_NO_FATAL_FAILURE(compile(kX86, work.path(), "caller", kCdeclCaller));
  r = tool("lld-link", {"/nologo", "/entry:entry", "/subsystem:console", "/nodefaultlib",
                        "/machine:x86", "/out:program.exe", "program.obj", "caller.obj", "calc.lib"},
           work.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // seven twice: one address table slot for _seven@0, one for _seven.
  EXPECT_EQ(windows::check_imports(work.path(), "program.exe", "calc.dll", work / "calc.dll",
                                   {"add3", "counter", "seven", "seven", "sub2"}),
            "");
  std::string why;
  if (!windows::can_run("x86", &why)) GTEST_SKIP() << "import table checked; not run: " << why;
  Result w = windows::run("x86", work.path(), "program.exe");
  EXPECT_EQ(w.status, 64 | 31) << w.err;
}

// On x64 too a variable gets DATA: a caller that forgot dllimport no longer
// links against a code thunk (and silently reads its bytes); one that
// declares it as the header does links and reads the value.
TEST_F(DescribeEndToEnd, X64VariableIsDataOnly) {
  TempDir build, plain, described;
  ASSERT_NO_FATAL_FAILURE(compile(kX64, build.path(), "dll", R"(
extern "C" {
__declspec(dllexport) int counter = 35;
__declspec(dllexport) int twice(int x) { return 2 * x; }
}
)"));
  Result r = tool("lld-link", {"/nologo", "/dll", "/noentry", "/nodefaultlib", "/machine:x64",
                               "/out:vars.dll", "/implib:thrown-away.lib", "dll.obj"},
                  build.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  blackbox::copy_file(build / "vars.dll", plain / "vars.dll");
  blackbox::copy_file(build / "vars.dll", described / "vars.dll");
  ASSERT_EQ(vortane({"-l", "vars.dll"}, plain.path()).status, 0);
  ASSERT_EQ(vortane({"-l", "-d", "vars.dll"}, described.path()).status, 0);
  EXPECT_EQ(blackbox::read_file(described / "vars.def"),
            "\r\nLIBRARY \"vars.dll\"\r\n\r\nEXPORTS\r\n    counter DATA\r\n    twice\r\n\r\n");

  const char naive[] = R"(
extern "C" {
extern int counter;
int entry(void) { return counter == 35 ? 42 : 1; }
}
)";
  for (const std::string& dir : {plain.path(), described.path()}) {
    ASSERT_NO_FATAL_FAILURE(compile(kX64, dir, "naive", naive));
    r = tool("lld-link", {"/nologo", "/entry:entry", "/subsystem:console", "/nodefaultlib",
                          "/machine:x64", "/out:naive.exe", "naive.obj", "vars.lib"},
             dir);
    if (dir == plain.path()) {
      EXPECT_EQ(r.status, 0) << "without -d the thunk stands in for the variable: " << r.err;
    } else {
      EXPECT_NE(r.status, 0) << "with -d only __imp_counter is offered";
      EXPECT_NE((r.out + r.err).find("counter"), std::string::npos) << r.out << r.err;
    }
  }

  ASSERT_NO_FATAL_FAILURE(compile(kX64, described.path(), "program", R"(
extern "C" {
__declspec(dllimport) extern int counter;
__declspec(dllimport) int twice(int);
int entry(void) { return counter == 35 && twice(21) == 42 ? 42 : 1; }
}
)"));
  ASSERT_NO_FATAL_FAILURE(link_program(kX64, described.path(), "program", "vars.lib"));
  EXPECT_EQ(windows::check_imports(described.path(), "program.exe", "vars.dll",
                                   described / "vars.dll", {"counter", "twice"}),
            "");
  std::string why;
  if (!windows::can_run("x64", &why)) GTEST_SKIP() << "import table checked; not run: " << why;
  Result w = windows::run("x64", described.path(), "program.exe");
  EXPECT_EQ(w.status, 42) << w.err;
}

}  // namespace
