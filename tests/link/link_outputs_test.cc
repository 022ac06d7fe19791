// What LINK may write over: it decides by what stands at each output's
// name (file identity, file kind, PE signature), never by how the names are
// spelt, and a refusal leaves every file as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "blackbox.h"
#include "link_test_util.h"

namespace {

using blackbox::Result;
using blackbox::TempDir;

// Every case shares one .def, with CRLF line endings, that exports f from x.dll.
const char kDef[] = "LIBRARY x.dll\r\nEXPORTS\r\n    f\r\n";

using blackbox::Snapshot;
using blackbox::snapshot;

// The fixed -lib, -nologo and -machine:x64 leave only -out: and -def: to each case. They also keep
// the banner and the missing-machine warning out of the output, which is compared whole.
Result run_link(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-lib", "-nologo", "-machine:x64"};
  all.insert(all.end(), args.begin(), args.end());
  return blackbox::run(blackbox::link_bin(), all, dir.path());
}

// setup runs after x.def is written, and args is built from the directory because one case needs
// its full path. A null message means only part of standard error is checked, and a null kept
// means no file besides x.def is snapshotted.
struct Refusal {
  const char* what;
  std::function<void(const TempDir&)> setup;  // beside x.def
  std::function<std::vector<std::string>(const TempDir&)> args;
  const char* message;  // the whole line on standard error
  const char* kept;     // a file that must keep its bytes and time
};

// Each case reaches an existing file by a name that differs from its input spelling: ./x.def for
// x.def, a full path, a hard link, or a copied .def read as ./y.exp while -out:y.lib implies
// y.exp. It may also reach something that is not a plain file. With -out:q.exp, replacing the last
// extension gives q.exp again, so the library and export file would collide.
TEST(LinkOutputs, WhatStandsAtAnOutputNameDecidesNotItsSpelling) {
  const Refusal cases[] = {
      {"the .def as ./x.def", [](const TempDir&) {},
       [](const TempDir&) { return std::vector<std::string>{"-out:./x.def", "-def:x.def"}; },
       "LINK: error: the output ./x.def would overwrite the input x.def\n", "x.def"},
      {"the .def by its full path", [](const TempDir&) {},
       [](const TempDir& d) { return std::vector<std::string>{"-out:" + (d / "x.def"), "-def:x.def"}; },
       nullptr, "x.def"},
      {"the .def as the export file", [](const TempDir& d) { blackbox::copy_file(d / "x.def", d / "y.exp"); },
       [](const TempDir&) { return std::vector<std::string>{"-def:./y.exp", "-out:y.lib"}; },
       "LINK: error: the output y.exp would overwrite the input ./y.exp\n", "y.exp"},
      {"a hard link to the .def",
       [](const TempDir& d) { ASSERT_EQ(link((d / "x.def").c_str(), (d / "h.lib").c_str()), 0); },
       [](const TempDir&) { return std::vector<std::string>{"-out:h.lib", "-def:x.def"}; },
       "LINK: error: the output h.lib would overwrite the input x.def\n", "x.def"},
      {"a PE image", [](const TempDir& d) { blackbox::copy_file(blackbox::sample_dll(), d / "s.lib"); },
       [](const TempDir&) { return std::vector<std::string>{"-out:s.lib", "-def:x.def"}; },
       "LINK: error: the output s.lib would overwrite a PE image\n", "s.lib"},
      {"a FIFO at the library", [](const TempDir& d) { ASSERT_EQ(mkfifo((d / "f.lib").c_str(), 0644), 0); },
       [](const TempDir&) { return std::vector<std::string>{"-out:f.lib", "-def:x.def"}; },
       "LINK: error: the output f.lib is a pipe, a device or a socket, not a file\n", nullptr},
      {"a FIFO at the export file", [](const TempDir& d) { ASSERT_EQ(mkfifo((d / "g.exp").c_str(), 0644), 0); },
       [](const TempDir&) { return std::vector<std::string>{"-out:g.lib", "-def:x.def"}; },
       "LINK: error: the output g.exp is a pipe, a device or a socket, not a file\n", nullptr},
      {"an empty directory", [](const TempDir& d) { blackbox::make_dir(d / "e.lib"); },
       [](const TempDir&) { return std::vector<std::string>{"-out:e.lib", "-def:x.def"}; },
       "LINK: error: the output e.lib is a directory\n", nullptr},
      {"the library named like its export file", [](const TempDir&) {},
       [](const TempDir&) { return std::vector<std::string>{"-out:q.exp", "-def:x.def"}; },
       "LINK: error: the output q.exp and its export file would be one file\n", nullptr},
  };
  for (const Refusal& c : cases) {
    TempDir dir;
    blackbox::write_file(dir / "x.def", kDef);
    c.setup(dir);
    const std::vector<std::string> before = blackbox::list_dir(dir.path());
    const Snapshot def = snapshot(dir / "x.def");
    // A default Snapshot stands in when the case names no kept file, and it is never compared.
    const Snapshot kept = c.kept ? snapshot(dir / c.kept) : Snapshot();
    Result r = run_link(dir, c.args(dir));
    // Every refusal must exit with status exactly 1 and print nothing on standard output.
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    if (c.message) {
      EXPECT_EQ(r.err, c.message) << c.what;
    } else {
      EXPECT_NE(r.err.find("would overwrite the input x.def"), std::string::npos) << c.what << ": " << r.err;
    }
    // Having the same names as before means nothing was added or removed. The snapshots show that
    // x.def and the kept file keep their bytes and time.
    EXPECT_EQ(blackbox::list_dir(dir.path()), before) << c.what;
    EXPECT_TRUE(snapshot(dir / "x.def") == def) << c.what;
    if (c.kept) {
      EXPECT_TRUE(snapshot(dir / c.kept) == kept) << c.what;
    }
  }
}

// A link at an output's name is replaced by the new file; what it points at,
// the .def included, is never written through it.
TEST(LinkOutputs, ALinkAtTheOutputNameIsReplacedNotFollowed) {
  // a.lib links to a file in another directory and a.exp links to x.def by a relative name. The
  // run must succeed by replacing both links, not writing through them and not refusing.
  TempDir dir, elsewhere;
  blackbox::write_file(dir / "x.def", kDef);
  blackbox::write_file(elsewhere / "victim", "keep me");
  ASSERT_EQ(symlink((elsewhere / "victim").c_str(), (dir / "a.lib").c_str()), 0);
  ASSERT_EQ(symlink("x.def", (dir / "a.exp").c_str()), 0);
  const Snapshot def = snapshot(dir / "x.def"), victim = snapshot(elsewhere / "victim");
  Result r = run_link(dir, {"-out:a.lib", "-def:x.def"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(snapshot(dir / "x.def") == def);
  EXPECT_TRUE(snapshot(elsewhere / "victim") == victim);
  for (const char* out : {"a.lib", "a.exp"}) {
    struct stat st;
    // lstat does not follow links, so a regular file here means the link itself was replaced.
    ASSERT_EQ(lstat((dir / out).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << out << " is still a link";
  }
  // The new library starts with the ar signature "!<arch>\n".
  EXPECT_EQ(blackbox::read_file(dir / "a.lib").substr(0, 8), "!<arch>\n");
  // Only the two outputs and the .def are present, so no temporary file remains.
  EXPECT_EQ(blackbox::list_dir(dir.path()), (std::vector<std::string>{"a.exp", "a.lib", "x.def"}));
}

}  // namespace
