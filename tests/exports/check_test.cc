// -c:PATH seen from outside: a library that LINK made from a .def that keeps
// every promise holds and the run ends 0; the same .def with exactly one
// promise broken gives exactly one finding of its kind, and the run's status
// says whether the break keeps a program from running. Around that: which
// library a folder gives, a DLL without one, libraries that cannot be read,
// dlltool's libraries, and -j.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "pe_writer.h"

using pe_fixture::Bytes;
using pe_fixture::ExportTable;
using pe_fixture::Image;

namespace {

constexpr uint32_t kCode = 0x60000020;  // code, executable, readable

// chk.dll, x86: Close pops 8 bytes, Open pops nothing, Var is a variable
// and Extra is imported by its ordinal, 4.
std::string checked_dll() {
  Bytes code(0x20, 0xcc);
  code[0x00] = 0xc2, code[0x01] = 0x08, code[0x02] = 0x00;  // ret 8
  code[0x10] = 0xc3;                                        // ret
  ExportTable t;
  t.dll_name = "chk.dll";
  t.add("Close", 0x1000).add("Open", 0x1010).add("Var", 0x3000).add("Extra", 0x1010);
  Image image;
  image.add_section(".text", 0x1000, code).characteristics = kCode;
  image.add_section(".data", 0x3000, Bytes(0x10, 0));
  image.add_exports(t, ".edata", 0x2000);
  Bytes b = image.build();
  return std::string(b.begin(), b.end());
}

// The .def that keeps every promise chk.dll makes.
const std::vector<std::string> kKept = {"Close@8 == Close", "Open", "Var DATA", "Extra @4 NONAME"};

std::string def_of(const std::string& library, const std::vector<std::string>& entries) {
  std::string def = "LIBRARY \"" + library + "\"\nEXPORTS\n";
  for (const std::string& e : entries) def += "    " + e + "\n";
  return def;
}

// `entries` with entry `at` replaced by `with` (removed when empty), or with
// `with` added when `at` is past the end.
std::vector<std::string> edited(size_t at, const std::string& with) {
  std::vector<std::string> e = kKept;
  if (at >= e.size()) {
    e.push_back(with);
  } else if (with.empty()) {
    e.erase(e.begin() + static_cast<long>(at));
  } else {
    e[at] = with;
  }
  return e;
}

// Makes `out` with LINK from `def` for `machine`.
void make_library(const blackbox::TempDir& dir, const std::string& def, const std::string& out,
                  const std::string& machine = "ix86") {
  blackbox::write_file(dir / "lib.def", def);
  blackbox::Result r = blackbox::run(
      blackbox::link_bin(), {"-lib", "-nologo", "-machine:" + machine, "-out:" + out, "-def:lib.def"},
      dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The .exp LINK leaves beside it is no part of the check.
  std::remove((dir / (out.substr(0, out.rfind('.')) + ".exp")).c_str());
}

// The headings of the finding groups in `out`: "   Missing from the DLL: 1".
std::vector<std::string> headings(const std::string& out) {
  std::vector<std::string> found;
  size_t at = 0;
  while ((at = out.find("\n   ", at)) != std::string::npos) {
    at += 4;
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    const size_t colon = line.rfind(": ");
    if (colon != std::string::npos && line.find_first_not_of("0123456789", colon + 2) == std::string::npos &&
        line.compare(0, 8, "Checked:") != 0)
      found.push_back(line);
  }
  return found;
}

struct BrokenPromise {
  const char* what;
  std::string library;                // LIBRARY in the .def
  std::vector<std::string> entries;
  const char* machine;
  const char* heading;                // the one group expected
  const char* item;                   // its one line
  int status;
  const char* also = nullptr;         // a second group the break brings with it
};

TEST(CheckLibrary, EachBrokenPromiseIsOneFindingOfItsKind) {
  blackbox::TempDir dir;
  blackbox::write_file(dir / "chk.dll", checked_dll());
  const std::vector<BrokenPromise> cases = {
      {"an import the DLL lacks", "chk.dll", edited(9, "Gone"), "ix86", "Missing from the DLL: 1",
       "Gone", 2},
      {"an ordinal the DLL lacks", "chk.dll", edited(3, "Extra @9 NONAME"), "ix86",
       "Missing from the DLL: 1", "ordinal 9 (_Extra)", 2, "Not in the library: 1"},
      {"another DLL", "other.dll", kKept, "ix86", "Wrong DLL: 1", "other.dll named by 4 imports", 2},
      {"another machine", "chk.dll", {"Open", "Var DATA"}, "x64", "Wrong machine: 1",
       "x64 for 2 imports; the DLL is x86", 2},
      {"a variable as code", "chk.dll", edited(2, "Var"), "ix86", "Data as code: 1", "Var", 2},
      {"code as a variable", "chk.dll", edited(1, "Open DATA"), "ix86", "Code as data: 1", "Open", 0},
      {"a wrong stdcall size", "chk.dll", edited(0, "Close@12 == Close"), "ix86",
       "Wrong stdcall size: 1", "_Close@12: the code pops 8 bytes", 2},
      {"a size on a function that pops nothing", "chk.dll", edited(1, "Open@4 == Open"), "ix86",
       "Wrong stdcall size: 1", "_Open@4: the code pops 0 bytes", 2},
      {"an ordinal that names another export now", "chk.dll", edited(3, "Extra @2 NONAME"), "ix86",
       "By ordinal, ordinal moved: 1", "ordinal 2 (_Extra): now Open", 2, "Not in the library: 1"},
      {"an export left out", "chk.dll", edited(1, ""), "ix86", "Not in the library: 1", "Open", 0},
  };
  // The unbroken library first: no finding, status 0.
  make_library(dir, def_of("chk.dll", kKept), "chk.lib");
  blackbox::Result kept = blackbox::run(blackbox::vortane_bin(), {"-c:chk.lib", "-d", "chk.dll"}, dir.path());
  EXPECT_EQ(kept.status, 0) << kept.out;
  EXPECT_EQ(headings(kept.out), std::vector<std::string>()) << kept.out;
  EXPECT_NE(kept.out.find("   Checked:        4 imports (short import) against 4 exports: the library holds\n"),
            std::string::npos)
      << kept.out;

  for (const BrokenPromise& c : cases) {
    SCOPED_TRACE(c.what);
    make_library(dir, def_of(c.library, c.entries), "chk.lib", c.machine);
    blackbox::Result r = blackbox::run(blackbox::vortane_bin(), {"-c:chk.lib", "-d", "chk.dll"}, dir.path());
    EXPECT_EQ(r.status, c.status) << r.out;
    // Another machine's library offers only what it was given: the rest
    // of the DLL is left out, which is said too.
    std::vector<std::string> expected = {c.heading};
    // An ordinal that went elsewhere leaves its own export out as well.
    if (std::string(c.machine) != "ix86") expected.push_back("Not in the library: 2");
    if (c.also != nullptr) expected.push_back(c.also);
    EXPECT_EQ(headings(r.out), expected) << r.out;
    EXPECT_NE(r.out.find(std::string("   ") + c.heading + "\n      " + c.item + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(blackbox::list_dir(dir.path()), (std::vector<std::string>{"chk.dll", "chk.lib", "lib.def"}))
        << "-c makes nothing";
  }
}

TEST(CheckLibrary, TheSameDefChecksAsTheLibraryLinkMakesOfIt) {
  blackbox::TempDir dir;
  blackbox::write_file(dir / "chk.dll", checked_dll());
  blackbox::write_file(dir / "chk.def", def_of("chk.dll", edited(2, "Var")));
  blackbox::Result r = blackbox::run(blackbox::vortane_bin(), {"-c:chk.def", "chk.dll"}, dir.path());
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(headings(r.out), std::vector<std::string>{"Data as code: 1"}) << r.out;
  EXPECT_NE(r.out.find("4 imports (.def) against 4 exports: 1 data as code\n"), std::string::npos) << r.out;
}

TEST(CheckLibrary, DlltoolsLibrariesAreReadAsLinksAre) {
  if (!blackbox::have_tool("i686-w64-mingw32-dlltool")) GTEST_SKIP() << "i686-w64-mingw32-dlltool is not installed (Debian package binutils-mingw-w64-i686)";
  blackbox::TempDir dir;
  blackbox::write_file(dir / "chk.dll", checked_dll());
  // dlltool's own spelling: -k drops the @N from the name the loader asks for.
  blackbox::write_file(dir / "chk.def", "LIBRARY chk.dll\nEXPORTS\n  Close@8\n  Open\n  Var DATA\n  Extra @4 NONAME\n  Gone\n");
  blackbox::Result made = blackbox::run("/bin/sh", {"-c", "i686-w64-mingw32-dlltool -k -d chk.def -l libchk.a"}, dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  blackbox::Result r = blackbox::run(blackbox::vortane_bin(), {"-c:.", "-d", "chk.dll"}, dir.path());
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_NE(r.out.find("   Checking:       ./libchk.a\n"), std::string::npos) << r.out;
  EXPECT_EQ(headings(r.out), std::vector<std::string>{"Missing from the DLL: 1"}) << r.out;
  EXPECT_NE(r.out.find("   Missing from the DLL: 1\n      Gone\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("5 imports (dlltool) against 4 exports: 1 missing\n"), std::string::npos) << r.out;
}

TEST(CheckLibrary, AFolderGivesTheLibraryByTheDllsNameAndPlace) {
  blackbox::TempDir dir;
  blackbox::make_dir(dir / "dlls");
  blackbox::make_dir(dir / "dlls/sub");
  blackbox::make_dir(dir / "libs");
  blackbox::make_dir(dir / "libs/sub");
  blackbox::write_file(dir / "dlls/sub/chk.dll", checked_dll());
  blackbox::write_file(dir / "dlls/none.dll", checked_dll());
  // In the folder itself: every name the DLL may go by, the first one wins.
  blackbox::write_file(dir / "libs/chk.def", def_of("chk.dll", kKept));
  blackbox::write_file(dir / "libs/libchk.dll.a", "not a library\n");
  auto checked = [&]() {
    blackbox::Result r = blackbox::run(blackbox::vortane_bin(), {"-c:libs", "-s", "dlls/*.dll"}, dir.path());
    const size_t at = r.out.find("   Checking:       ");
    return at == std::string::npos ? r.out : r.out.substr(at + 19, r.out.find('\n', at) - at - 19);
  };
  EXPECT_EQ(checked(), "libs/libchk.dll.a");
  blackbox::write_file(dir / "libs/libchk.a", "not a library\n");
  EXPECT_EQ(checked(), "libs/libchk.a");
  blackbox::write_file(dir / "libs/chk.lib", "not a library\n");
  EXPECT_EQ(checked(), "libs/chk.lib");
  // At the DLL's place below the spec's directory before the folder itself.
  blackbox::write_file(dir / "libs/sub/chk.def", def_of("chk.dll", kKept));
  EXPECT_EQ(checked(), "libs/sub/chk.def");

  // A DLL without a library is said to be so, and is no failure.
  blackbox::Result r = blackbox::run(blackbox::vortane_bin(), {"-c:libs", "dlls/none.dll"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("   No library for none.dll in libs\n"), std::string::npos) << r.out;
}

TEST(CheckLibrary, ALibraryThatCannotBeReadIsSaidAndTheRunGoesOn) {
  blackbox::TempDir dir;
  blackbox::write_file(dir / "chk.dll", checked_dll());
  make_library(dir, def_of("chk.dll", kKept), "good.lib");
  const std::string good = blackbox::read_file(dir / "good.lib");
  struct Case {
    const char* what;
    std::string bytes;  // the library's bytes; none for a library that is not there
    const char* message;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"a text file", "hello, world\n", "?Not an import library: bad.lib\n", "   Why:            line 1: "},
      {"a truncated archive", good.substr(0, good.size() - 30), "?Not an import library: bad.lib\n",
       "   Why:            the member header at offset "},
      {"an empty file", "", "?Not an import library: bad.lib\n", "   Why:            "},
      {"an archive of no imports", "!<arch>\n", "?Not an import library: bad.lib\n",
       "   Why:            no import member or import descriptor in the archive\n"},
      {"no file", "-", "?Can't open file: bad.lib - Error: 0x2 (2.)\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove((dir / "bad.lib").c_str());
    if (c.bytes != "-") blackbox::write_file(dir / "bad.lib", c.bytes);
    // The same DLL twice: the second is taken up after the first failed.
    blackbox::Result r =
        blackbox::run(blackbox::vortane_bin(), {"-c:bad.lib", "chk.dll", "./chk.dll"}, dir.path());
    EXPECT_EQ(r.status, 2) << r.out;
    const size_t first = r.out.find(c.message);
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.message, first + 1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.why), std::string::npos) << r.out;
  }
}

TEST(CheckLibrary, JsonLinesOverATreeHoldTheFindings) {
  if (!blackbox::have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
  blackbox::TempDir dir;
  blackbox::make_dir(dir / "tree");
  blackbox::make_dir(dir / "tree/sub");
  blackbox::write_file(dir / "tree/chk.dll", checked_dll());
  blackbox::write_file(dir / "tree/sub/chk2.dll", checked_dll());
  blackbox::write_file(dir / "tree/lone.dll", checked_dll());
  blackbox::make_dir(dir / "libs");
  blackbox::make_dir(dir / "libs/sub");
  blackbox::write_file(dir / "libs/chk.def", def_of("chk.dll", edited(9, "Gone")));
  blackbox::write_file(dir / "libs/sub/chk2.def", "garbage here\n");
  blackbox::write_file(dir / "read.py", R"(
import json, sys
for line in open(sys.argv[1]):
    o = json.loads(line)
    c = o["check"]
    print(o["file"].split("/")[-1], c["library"], c.get("holds"), c.get("why", "")[:4],
          [f["name"] for f in c.get("missing", [])], c.get("not_in_library"), o.get("error"))
)");
  blackbox::Result r = blackbox::run(
      "/bin/sh", {"-c", blackbox::vortane_bin() + " -j -s -c:libs 'tree/*.dll' > out.jsonl; echo $? > status"},
      dir.path());
  EXPECT_EQ(blackbox::read_file(dir / "status"), "2\n");
  blackbox::Result read = blackbox::run("/bin/sh", {"-c", "python3 read.py out.jsonl | sort"}, dir.path());
  ASSERT_EQ(read.status, 0) << read.err << blackbox::read_file(dir / "out.jsonl");
  EXPECT_EQ(read.out,
            "chk.dll libs/chk.def False  ['Gone'] [] None\n"
            "chk2.dll libs/sub/chk2.def None line [] None Not an import library: libs/sub/chk2.def\n"
            "lone.dll None None  [] None None\n");
}

}  // namespace
