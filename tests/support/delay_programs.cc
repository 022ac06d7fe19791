/*
 * Holds what delay-load tests build and expect. Two C sources are embedded as strings and written
 * into a TempDir. They are compiled by running gcc, or clang with lld, through /usr/bin/env via
 * blackbox::run, and the expected program output is given per toolchain. Each Toolchain picks 32-
 * or 64-bit x86, which adds the __stdcall Send, and picks GNU ld or lld for the program's link.
 */
#include "delay_programs.h"

#include <ostream>

namespace delay {

namespace {

const char kDllSource[] = R"(
int add(int a, int b) { return a + b; }
double Scale(double a, double b, double c, double d) { return a * b * c + d; }
int by_ord(void) { return 5; }
int counter = 7;
#ifdef __i386__
int __stdcall Send(int a, int b) { return a - b; }
#endif
)";

// The program finds the delay descriptor by its symbol name and reads five of its words. Word 0 is
// printed as the attributes, and words 1 to 4 are RVAs from the image base: the DLL name, the
// module handle slot, the address slots and the name entries. A name entry with IMAGE_ORDINAL_FLAG
// set carries an ordinal in its low 16 bits; otherwise it is an RVA whose +2 skips the hint. The
// first line is flushed before any call, so it survives the exception path's ExitProcess.
const char kProgramSource[] = R"(
#include <windows.h>
#include <stdio.h>

int add(int, int);
double Scale(double, double, double, double);
int by_ord(void);
#ifdef __i386__
int __stdcall Send(int, int);
#endif
extern const DWORD descriptor[8] __asm__("__DELAY_IMPORT_DESCRIPTOR_test");

static LONG WINAPI on_exception(EXCEPTION_POINTERS* info) {
  printf("exception %08lx\n", (unsigned long)info->ExceptionRecord->ExceptionCode);
  fflush(stdout);
  ExitProcess(3);
  return EXCEPTION_EXECUTE_HANDLER;
}

int main(void) {
  SetUnhandledExceptionFilter(on_exception);
  printf("%s\n", GetModuleHandleA("test.dll") ? "loaded" : "not loaded");
  fflush(stdout);
  printf("Scale %.2f\n", Scale(1.5, 4.0, 0.25, 8.0));
  printf("add %d\n", add(2, 3));
  printf("by_ord %d\n", by_ord());
#ifdef __i386__
  printf("Send %d\n", Send(10, 4));
#endif
  HMODULE dll = GetModuleHandleA("test.dll");
  printf("%s\n", dll ? "loaded" : "not loaded");
  char* base = (char*)GetModuleHandleA(NULL);
  HMODULE* handle = (HMODULE*)(base + descriptor[2]);
  FARPROC* slots = (FARPROC*)(base + descriptor[3]);
  ULONG_PTR* names = (ULONG_PTR*)(base + descriptor[4]);
  int n = 0, agree = 0;
  for (; names[n]; ++n) {
    ULONG_PTR e = names[n];
    const char* which = (e & IMAGE_ORDINAL_FLAG) ? (const char*)(e & 0xffff) : base + e + 2;
    agree += slots[n] == GetProcAddress(dll, which);
  }
  printf("%s: attributes %lu, %s, %d of %d slots agree\n", base + descriptor[1],
         (unsigned long)descriptor[0], *handle == dll ? "handle kept" : "no handle", agree, n);
  return 0;
}
)";

// The mingw-w64 cross compiler for the toolchain's architecture.
std::string gcc(const Toolchain& t) { return t.x86 ? "i686-w64-mingw32-gcc" : "x86_64-w64-mingw32-gcc"; }

}  // namespace

const Toolchain kToolchains[4] = {
    {"gcc_i686", "x86", "ix86", true, false},
    {"gcc_x64", "x64", "x64", false, false},
    {"lld_i686", "x86", "ix86", true, true},
    {"lld_x64", "x64", "x64", false, true},
};

// gtest prints a parameter of this type with this function, so test names show the label.
void PrintTo(const Toolchain& t, std::ostream* os) { *os << t.label; }

std::string missing_tools(const Toolchain& t) {
  // The DLL is always built by gcc; clang's MinGW mode finds its runtime
  // in gcc's directories.
  std::vector<std::string> tools = {gcc(t)};
  // lld builds still need gcc for the DLL and for its runtime directory, so all three tools are
  // checked.
  if (t.lld) {
    tools.push_back("clang");
    tools.push_back("ld.lld");
  }
  for (const std::string& tool : tools) {
    if (!blackbox::have_tool(tool)) return tool + " not found";
  }
  return "";
}

std::string build_dll(const blackbox::TempDir& dir, const Toolchain& t) {
  blackbox::write_file(dir / "test-dll.c", kDllSource);
  // by_ord gets ordinal 7. `Send = Send@8` exports the plain name for the decorated __stdcall
  // symbol that gcc emits on x86.
  std::string def = "LIBRARY test.dll\nEXPORTS\n  add\n  Scale\n  by_ord @7\n  counter DATA\n";
  if (t.x86) def += "  Send = Send@8\n";
  blackbox::write_file(dir / "test-dll.def", def);
  // Goes through /usr/bin/env because run uses execve, which does not search PATH.
  blackbox::Result r = blackbox::run("/usr/bin/env", {gcc(t), "-O1", "-shared", "-o", "test.dll", "test-dll.c",
                                                       "test-dll.def"},
                                     dir.path());
  return r.status == 0 ? "" : "building test.dll: " + r.out + r.err;
}

std::string library_def(const Toolchain& t) {
  // CRLF line ends. by_ord is exported by ordinal only (NONAME), and counter is a DATA export.
  std::string d = "LIBRARY \"test.dll\"\r\n\r\nEXPORTS\r\n    Scale\r\n    add\r\n    by_ord @7 NONAME\r\n"
                  "    counter DATA\r\n";
  if (t.x86) d += "    Send@8 == Send\r\n";
  return d;
}

blackbox::Result build_program(const blackbox::TempDir& dir, const Toolchain& t, const std::string& exe,
                               const std::vector<std::string>& libs, const std::string& source) {
  blackbox::write_file(dir / (exe + ".c"), source.empty() ? kProgramSource : source);
  std::vector<std::string> args;
  if (t.lld) {
    // clang's MinGW driver, with the runtime (libgcc, libmingwex, whose
    // __delayLoadHelper2 the library calls) where gcc keeps it.
    blackbox::Result lib = blackbox::run("/usr/bin/env", {gcc(t), "-print-libgcc-file-name"}, dir.path());
    // The first output line is libgcc's full path, and its directory becomes clang's -L. With no
    // newline or no '/', the whole text is kept.
    std::string libgcc = lib.out.substr(0, lib.out.find('\n'));
    args = {"clang", t.x86 ? "--target=i686-w64-mingw32" : "--target=x86_64-w64-mingw32", "-fuse-ld=lld",
            "-L" + libgcc.substr(0, libgcc.rfind('/'))};
  } else {
    args = {gcc(t)};
  }
  // The libraries come after the source, so the linker resolves the source's references from them.
  for (const std::string& a : {std::string("-O1"), std::string("-o"), exe + ".exe", exe + ".c"}) args.push_back(a);
  for (const std::string& l : libs) args.push_back(l);
  return blackbox::run("/usr/bin/env", args, dir.path());
}

std::string program_source() { return kProgramSource; }

std::string expected_output(const Toolchain& t) {
  // Scale(1.5, 4.0, 0.25, 8.0) = 1.5 * 4 * 0.25 + 8 = 9.50, add(2, 3) = 5 and Send(10, 4) = 6.
  // Lines end in CRLF, as the Windows program prints them in text mode.
  std::string s = "not loaded\r\nScale 9.50\r\nadd 5\r\nby_ord 5\r\n";
  if (t.x86) s += "Send 6\r\n";
  s += "loaded\r\n";
  // Only function imports go through the delay table: Scale, add and by_ord, plus Send on x86, so
  // 4 of 4 or 3 of 3. counter is never imported.
  s += std::string("test.dll: attributes 1, handle kept, ") + (t.x86 ? "4 of 4" : "3 of 3") + " slots agree\r\n";
  return s;
}

}  // namespace delay
