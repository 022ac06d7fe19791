// `name == import_name`: the symbol is made from the name as always, the
// loader is asked for the import name. This is how an x86 library offers
// `_f@8` for a DLL that exports plain `f`.
#include <gtest/gtest.h>

#include <algorithm>

#include "blackbox.h"
#include "link_test_util.h"
#include "module_definition.h"
#include "windows_programs.h"

namespace librarian {
namespace {

using blackbox::Result;
using blackbox::TempDir;

TEST(ImportNameEntries, ParseWithEveryAttributeAndSpacing) {
  struct {
    const char* entry;
    const char* name;
    const char* import_name;
    uint16_t ordinal;
    bool data, is_private;
  } cases[] = {
      {"f@4 == f", "f@4", "f", 0, false, false},
      {"f@4==f", "f@4", "f", 0, false, false},
      {"v == w DATA", "v", "w", 0, true, false},
      {"g@8 @3 == g PRIVATE", "g@8", "g", 3, false, true},
      {"\"h@0\" == \"h\" @4", "h@0", "h", 4, false, false},
      {"plain", "plain", "", 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    ModuleDefinition def;
    DefError error;
    ASSERT_TRUE(parse_module_definition(std::string("EXPORTS\n  ") + c.entry + "\n", &def, &error))
        << error.message;
    ASSERT_EQ(def.exports.size(), 1u);
    const Export& e = def.exports[0];
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.import_name, c.import_name);
    EXPECT_EQ(e.exported(), *c.import_name ? c.import_name : c.name);
    EXPECT_EQ(e.ordinal, c.ordinal);
    EXPECT_EQ(e.data, c.data);
    EXPECT_EQ(e.is_private, c.is_private);
    EXPECT_TRUE(e.internal.empty());
  }
}

// Faults LINK must refuse with the .def's line, never writing a library.
TEST(ImportNameEntries, FaultsNameTheLine) {
  struct {
    const char* machine;
    const char* entries;
    int line;
    const char* message_part;
  } cases[] = {
      {"x64", "  f ==\n", 3, "needs the name the DLL exports"},
      {"x64", "  f == a == b\n", 3, "a second '=='"},
      {"x64", "  == f\n", 3, "must begin with a name"},
      // A short import only cuts '_' (or '?', '@') and a decoration off.
      {"x64", "  f\n  g == f2\n", 4, "no import asks the DLL for 'f2' through the symbol 'g'"},
      {"ix86", "  f@4 == g\n", 3, "no import asks the DLL for 'g' through the symbol '_f@4'"},
      // Two entries of one DLL export must agree on what it is.
      {"x64", "  f @2\n  f@0 == f @3\n", 4, "differs in its ordinal"},
      {"x64", "  f @2 NONAME\n  f@0 == f\n", 4, "differs in NONAME"},
      {"x64", "  f=impl\n  f@0=other == f\n", 4, "differs in what it stands for"},
      // The first entry in .def order that disagrees, though its name sorts later.
      {"x64", "  b @2\n  a @3\n  b@0 == b @4\n  a@0 == a @5\n", 5,
       "'b@0' names the export 'b' of line 3 but differs in its ordinal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    TempDir dir;
    Result r = linktest::make_library(dir, "x", std::string("LIBRARY x.dll\nEXPORTS\n") + c.entries, c.machine);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("x.def(" + std::to_string(c.line) + "): error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message_part), std::string::npos) << r.err;
    EXPECT_FALSE(blackbox::file_exists(dir / "x.lib"));
  }
}

// One line per short import member: its type, name type, the name the
// loader asks for, and its symbols, as llvm-readobj 19 reads them.
std::vector<std::string> import_members(const TempDir& dir, const std::string& lib) {
  Result r = blackbox::run("/usr/bin/llvm-readobj-19", {"--coff-imports", lib}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> members;
  std::string current;
  bool in_import = false;
  for (const std::string& l : linktest::lines(r.out + "\n")) {
    if (l.rfind("Format: COFF-import-file", 0) == 0) in_import = true;
    if (in_import && (l.rfind("Type:", 0) == 0 || l.rfind("Name type:", 0) == 0 ||
                      l.rfind("Export name:", 0) == 0 || l.rfind("Symbol:", 0) == 0)) {
      current += l + " | ";
    }
    if (l.empty()) {
      if (in_import) members.push_back(current);
      current.clear();
      in_import = false;
    }
  }
  if (in_import) members.push_back(current);
  std::sort(members.begin(), members.end());
  return members;
}

// What vortane writes to describe an x86 DLL: plain names, stdcall sizes,
// a cdecl function offered both ways, data. llvm-dlltool 19 reads the same
// syntax; both libraries must offer the same symbols and ask for the same
// names.
TEST(ImportNameEntries, SameImportsAsLlvmDlltool19) {
  if (!blackbox::file_exists("/usr/bin/llvm-dlltool-19") || !blackbox::file_exists("/usr/bin/llvm-readobj-19")) {
    GTEST_SKIP() << "llvm-dlltool-19 or llvm-readobj-19 is not installed (Debian package llvm-19)";
  }
  // Sizes are only ever written for x86; on x64 (where llvm-dlltool 19
  // writes its newer "export as" type for `==`) only data is described.
  const struct {
    const char* machine;
    const char* peer_machine;
    const char* def;
    size_t members;
  } cases[] = {
      {"ix86", "i386",
       "LIBRARY \"t.dll\"\r\n\r\nEXPORTS\r\n    Plain\r\n    Std@8 == Std\r\n    Cd\r\n    Cd@0 == Cd\r\n"
       "    Var DATA\r\n    Ord @5 NONAME\r\n    Hidden@4 == Hidden PRIVATE\r\n\r\n",
       6},
      {"x64", "i386:x86-64",
       "LIBRARY \"t.dll\"\r\n\r\nEXPORTS\r\n    Plain\r\n    Var DATA\r\n    Ord @5 NONAME\r\n\r\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    TempDir dir;
    ASSERT_EQ(linktest::make_library(dir, "t", c.def, c.machine).status, 0);
    Result r = blackbox::run("/usr/bin/llvm-dlltool-19", {"-m", c.peer_machine, "-d", "t.def", "-l", "peer.lib"},
                             dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> ours = import_members(dir, "t.lib");
    ASSERT_EQ(ours.size(), c.members);
    EXPECT_EQ(ours, import_members(dir, "peer.lib"));
    EXPECT_EQ(linktest::archive_map(dir, "t.lib"), linktest::archive_map(dir, "peer.lib"));
  }
}

const char kStdcallDll[] = R"(
extern "C" {
int __stdcall Std(int a, int b) { return a - b; }
int Cd(void) { return 7; }
}
)";

const char kStdcallProgram[] = R"(
extern "C" {
__declspec(dllimport) int __stdcall Std(int, int);
int Cd(void);
}
// The same function as a caller declaring it __stdcall links against it: a
// no-argument stdcall function is a cdecl one at the machine level.
extern "C" int __stdcall CdDeclaredStdcall(void) asm("_Cd@0");
extern "C" int entry(void) {
  int ok = 128;
  if (Std(9, 2) == 7) ok |= 1;
  if (Cd() == 7 && CdDeclaredStdcall() == 7) ok |= 2;
  return ok;
}
)";

// The whole way on x86: the DLL exports plain `Std` and `Cd`; callers
// declared __stdcall link against `_Std@8` and `_Cd@0` in our library, the
// loader finds `Std` and `Cd`; the DLL linked from our .exp exports each
// name once.
TEST(ImportNameInterop, StdcallCallersOfPlainExportsLinkAndRun) {
  for (const char* tool : {"clang", "lld-link", "llvm-readobj"}) {
    if (linktest::tool_path(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  }
  TempDir dir;
  blackbox::write_file(dir / "dll.cc", kStdcallDll);
  Result r = linktest::run_tool("clang", {"-target", "i686-pc-windows-msvc", "-O1", "-c", "dll.cc", "-o", "dll.obj"},
                                dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  Result k = linktest::make_library(dir, "t",
                                    "LIBRARY \"t.dll\"\r\n\r\nEXPORTS\r\n    Std@8 == Std\r\n    Cd\r\n"
                                    "    Cd@0 == Cd\r\n\r\n",
                                    "ix86");
  ASSERT_EQ(k.status, 0) << k.err;
  // The DLL's export table is our .exp's.
  r = linktest::run_tool("lld-link", {"/nologo", "/dll", "/noentry", "/nodefaultlib", "/machine:x86",
                                      "/out:t.dll", "/implib:discarded.lib", "dll.obj", "t.exp"},
                         dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  Result x = linktest::run_tool("llvm-readobj", {"--coff-exports", "t.dll"}, dir.path());
  std::vector<std::string> exported;
  for (const std::string& l : linktest::lines(x.out)) {
    size_t at = l.find("Name: ");
    if (at != std::string::npos && l.size() > at + 6) exported.push_back(l.substr(at + 6));
  }
  std::sort(exported.begin(), exported.end());
  EXPECT_EQ(exported, (std::vector<std::string>{"Cd", "Std"}));
  // Readers that go by ordinal show each once whatever the name table holds:
  // the table's own count says whether a name stands in it twice.
  Result listing = blackbox::run(blackbox::vortane_bin(), {"-e", "-r", "-l", "t.dll"}, dir.path());
  EXPECT_NE(listing.out.find("   # of names:     00000002 (2.)\n"), std::string::npos) << listing.out;

  blackbox::write_file(dir / "exe.cc", kStdcallProgram);
  r = linktest::run_tool("clang", {"-target", "i686-pc-windows-msvc", "-O1", "-c", "exe.cc", "-o", "exe.obj"},
                         dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = linktest::run_tool("lld-link", {"/nologo", "/entry:entry", "/nodefaultlib", "/subsystem:console",
                                      "/machine:x86", "/out:exe.exe", "exe.obj", "t.lib"},
                         dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(windows::check_imports(dir.path(), "exe.exe", "t.dll", dir / "t.dll", {"Cd", "Cd", "Std"}), "");

  std::string why;
  if (!windows::can_run("x86", &why)) GTEST_SKIP() << "import table checked; not run: " << why;
  Result w = windows::run("x86", dir.path(), "exe.exe");
  EXPECT_EQ(w.status, 128 | 1 | 2) << w.err;
}

}  // namespace
}  // namespace librarian
