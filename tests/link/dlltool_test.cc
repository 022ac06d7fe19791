// Our symbol table against llvm-dlltool's for the same .def: the same on
// x64; on x86 different exactly where the platform librarian's naming rule
// differs from the MinGW one.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "blackbox.h"
#include "link_test_util.h"

namespace {

using blackbox::Result;
using blackbox::TempDir;

const char kDef[] =
    "LIBRARY \"peer.dll\"\n"
    "EXPORTS\n"
    "  Close\n"
    "  _Under\n"
    "  f@4\n"
    "  _g@4\n"
    "  @h@8\n"
    "  ?mul@@YAHHH@Z\n"
    "  Counter DATA\n"
    "  ByOrdinal @7 NONAME\n"
    "  Numbered @9\n"
    "  Hidden PRIVATE\n";

std::vector<std::string> peer_map(const TempDir& dir, const std::string& machine) {
  Result r = linktest::run_tool("llvm-dlltool", {"-m", machine, "-d", "x.def", "-l", "peer.lib"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  return linktest::archive_map(dir, "peer.lib");
}

std::vector<std::string> minus(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> d;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(d));
  return d;
}

TEST(LinkVersusDlltool, SameSymbolTableOnX64) {
  if (linktest::tool_path("llvm-dlltool").empty() || linktest::tool_path("llvm-nm").empty()) {
    GTEST_SKIP() << "llvm-dlltool or llvm-nm not found";
  }
  TempDir dir;
  ASSERT_EQ(linktest::make_library(dir, "x", kDef, "x64").status, 0);
  std::vector<std::string> ours = linktest::archive_map(dir, "x.lib");
  ASSERT_FALSE(ours.empty());
  EXPECT_EQ(ours, peer_map(dir, "i386:x86-64"));
}

TEST(LinkVersusDlltool, OnX86OnlyTheMsvcDecoratedStdcallNameDiffers) {
  if (linktest::tool_path("llvm-dlltool").empty() || linktest::tool_path("llvm-nm").empty()) {
    GTEST_SKIP() << "llvm-dlltool or llvm-nm not found";
  }
  TempDir dir;
  ASSERT_EQ(linktest::make_library(dir, "x", kDef, "ix86").status, 0);
  std::vector<std::string> ours = linktest::archive_map(dir, "x.lib");
  std::vector<std::string> peer = peer_map(dir, "i386");
  // The MinGW rule puts an underscore before every name; the platform's
  // keeps `_g@4` (stdcall as MSVC exports it) as it stands, because a name
  // that begins with '_' and holds an '@' is already decorated. Plain names,
  // MinGW-style `f@4`, fastcall `@h@8` and C++ names come out the same.
  EXPECT_EQ(minus(ours, peer), (std::vector<std::string>{"__imp__g@4 in peer.dll", "_g@4 in peer.dll"}));
  EXPECT_EQ(minus(peer, ours), (std::vector<std::string>{"__g@4 in peer.dll", "__imp___g@4 in peer.dll"}));
}

// The delay-load library against GNU dlltool -y for the same .def: the
// names callers link against (`name`, `__imp_name`) are the same, except
// that dlltool gives the DATA entry a slot (`__imp_Counter`), which ours
// leaves out. The library's own names differ: dlltool names the descriptor
// and tail after its output file (`__DELAY_IMPORT_DESCRIPTOR_peer_a`), and
// has a `__peer_a_iname`; ours after the DLL's stem, as the ordinary
// library names its import descriptor, with a terminator symbol.
TEST(LinkVersusDlltool, DelayLibraryOffersCallersTheSameNamesButNoDataSlot) {
  struct Case {
    const char* dlltool;
    const char* machine;
    const char* prefix;  // of C names
  } cases[] = {{"x86_64-w64-mingw32-dlltool", "x64", ""}, {"i686-w64-mingw32-dlltool", "ix86", "_"}};
  const char def[] =
      "LIBRARY \"peer.dll\"\n"
      "EXPORTS\n"
      "  Close\n"
      "  f@4\n"
      "  Send@8 == Send\n"
      "  @h@8\n"
      "  ?mul@@YAHHH@Z\n"
      "  ByOrdinal @7 NONAME\n"
      "  Counter DATA\n"
      "  Hidden PRIVATE\n";
  for (const Case& c : cases) {
    if (linktest::tool_path(c.dlltool).empty() || linktest::tool_path("llvm-nm").empty()) {
      GTEST_SKIP() << c.dlltool << " or llvm-nm not found";
    }
    TempDir dir;
    blackbox::write_file(dir / "peer.def", def);
    Result r = blackbox::run(blackbox::link_bin(),
                             {"-lib", "-nologo", "-delaylib", std::string("-machine:") + c.machine, "-def:peer.def"},
                             dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = linktest::run_tool(c.dlltool, {"-d", "peer.def", "-y", "peer.a", "-D", "peer.dll"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto callers = [](const std::vector<std::string>& map) {
      std::vector<std::string> names;
      for (const std::string& s : map) {
        if (s.find("DELAY_IMPORT_DESCRIPTOR") == std::string::npos && s.find("tailMerge") == std::string::npos &&
            s.find("_iname ") == std::string::npos && s.find("NULL_DELAY_THUNK_DATA") == std::string::npos) {
          names.push_back(s.substr(0, s.find(" in ")));
        }
      }
      return names;
    };
    const std::vector<std::string> ours = callers(linktest::archive_map(dir, "peer.lib"));
    const std::vector<std::string> peer = callers(linktest::archive_map(dir, "peer.a"));
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(minus(ours, peer), std::vector<std::string>{}) << c.machine;
    EXPECT_EQ(minus(peer, ours), std::vector<std::string>{std::string("__imp_") + c.prefix + "Counter"}) << c.machine;
  }
}

}  // namespace
