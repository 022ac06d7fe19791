// What vortane may write over. Its .def goes into place by rename, so a
// link at the name is replaced and never written through; and no output
// (the .def, or the linker's .lib and .exp) replaces a file this run read,
// a PE image, or anything but a file or a link. Every refusal leaves the
// files as they were, says which name it refused, and ends the run with 2.
// Where a directory or pipe stands at the .def's name, the .def cannot be
// created, as anywhere no file can be.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "pe_writer.h"

using blackbox::Result;
using blackbox::TempDir;

namespace {

// Records that it ran, and for which .def.
const char kFakeLinker[] =
    "for a in \"$@\"; do case \"$a\" in -def:*) echo \"${a#-def:}\" >> linked.txt;; esac; done\n"
    "exit 0\n";

std::string dll_bytes(const std::string& stored_name) {
  pe_fixture::ExportTable table;
  table.dll_name = stored_name;
  table.add("Close", 0x1010).add("Open", 0x1020);
  pe_fixture::Bytes b = pe_fixture::simple_dll(table).build();
  return std::string(b.begin(), b.end());
}

const char kXDef[] = "\r\nLIBRARY \"x.dll\"\r\n\r\nEXPORTS\r\n    Close\r\n    Open\r\n\r\n";

using blackbox::Snapshot;
using blackbox::snapshot;

bool is_regular(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

class Outputs : public ::testing::Test {
 protected:
  void SetUp() override { blackbox::install_vortane(dir_.path(), kFakeLinker); }
  Result run(const std::vector<std::string>& args) {
    // -p: the pause after each library only costs time here.
    std::vector<std::string> argv = {"-p"};
    argv.insert(argv.end(), args.begin(), args.end());
    return blackbox::run(dir_ / "vortane", argv, dir_.path());
  }
  std::string linked() {
    return blackbox::file_exists(dir_ / "linked.txt") ? blackbox::read_file(dir_ / "linked.txt") : "";
  }
  std::vector<std::string> files() { return blackbox::list_dir(dir_.path()); }
  TempDir dir_;
};

// The .def's name holds a link: to the next input, or to a file in another
// directory. The link is replaced by the .def; what it led to is untouched.
TEST_F(Outputs, ALinkAtTheDefNameIsReplacedNotWrittenThrough) {
  TempDir elsewhere;
  blackbox::write_file(dir_ / "x.dll", dll_bytes("x.dll"));
  blackbox::write_file(dir_ / "y.dll", dll_bytes("y.dll"));
  blackbox::write_file(elsewhere / "notes.txt", "somebody's notes\n");
  for (const std::string& target : {dir_ / "y.dll", elsewhere / "notes.txt"}) {
    unlink((dir_ / "x.def").c_str());
    unlink((dir_ / "linked.txt").c_str());
    ASSERT_EQ(symlink(target.c_str(), (dir_ / "x.def").c_str()), 0);
    const Snapshot before = snapshot(target);
    Result r = run({"x.dll", "y.dll"});
    EXPECT_EQ(r.status, 0) << target << "\n" << r.out;
    EXPECT_TRUE(snapshot(target) == before) << target << " was written through the link";
    EXPECT_TRUE(is_regular(dir_ / "x.def")) << "the link is still there";
    EXPECT_EQ(blackbox::read_file(dir_ / "x.def"), kXDef);
    EXPECT_EQ(linked(), "x.def\ny.def\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"LINK", "linked.txt", "vortane", "x.def", "x.dll",
                                                 "y.def", "y.dll"}));
  }
}

struct Refusal {
  const char* what;
  std::vector<std::string> args;
  const char* output;   // the name at which the output was refused
  const char* victim;   // a file that must stay as it is
  const char* message;  // after the blank line
};

// Names that hold what no output may replace. The file stays as it was, no
// .def or temporary file is left for that DLL, and the linker is not run.
TEST_F(Outputs, WhatNoOutputReplaces) {
  blackbox::write_file(dir_ / "x.dll", dll_bytes("x.dll"));
  blackbox::write_file(dir_ / "a.dll", "not an image, but read in this run\n");
  const Refusal cases[] = {
      // A file read earlier in the run (the scan takes a.dll first), through
      // a hard link at the name.
      {"a hard link to an input", {"*.dll"}, "x.def", "a.dll",
       "?Output would overwrite an input: x.def\n"},
      // A PE image: the library made for x.dll would replace it before it is read.
      {"a PE image at the library's name", {"x.dll", "x.lib"}, "x.lib", "x.lib",
       "?Output would overwrite a PE image: x.lib\n"},
      {"a PE image at the export file's name", {"x.dll"}, "x.exp", "x.exp",
       "?Output would overwrite a PE image: x.exp\n"},
      {"a FIFO at the export file's name", {"x.dll"}, "x.exp", nullptr,
       "?Output name is taken by a directory, pipe or device: x.exp\n"},
      {"a directory at the library's name", {"x.dll"}, "x.lib", nullptr,
       "?Output name is taken by a directory, pipe or device: x.lib\n"},
  };
  for (const Refusal& c : cases) {
    const std::string at = dir_ / c.output;
    if (std::string(c.what) == "a hard link to an input") {
      ASSERT_EQ(link((dir_ / "a.dll").c_str(), at.c_str()), 0);
    } else if (std::string(c.what).rfind("a PE image", 0) == 0) {
      blackbox::write_file(at, dll_bytes("other.dll"));
    } else if (std::string(c.what).rfind("a FIFO", 0) == 0) {
      ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
    } else {
      blackbox::make_dir(at);
    }
    const std::vector<std::string> before = files();
    const Snapshot victim = c.victim ? snapshot(dir_ / c.victim) : Snapshot();
    Result r = run(c.args);
    const std::string shown = c.args[0] == "*.dll" ? "x.dll" : dir_ / "x.dll";
    EXPECT_NE(r.out.find("   Processing:     " + shown + "\n\n\n" + c.message), std::string::npos)
        << c.what << "\n" << r.out;
    EXPECT_EQ(r.out.find("Creating file:  x.def"), std::string::npos) << c.what;
    EXPECT_EQ(r.status, 2) << c.what;
    if (c.victim) {
      EXPECT_TRUE(snapshot(dir_ / c.victim) == victim) << c.what;
    }
    EXPECT_EQ(files(), before) << c.what;
    EXPECT_EQ(linked(), "") << c.what;
    // Put the directory back as it was for the next case.
    if (rmdir(at.c_str()) != 0) unlink(at.c_str());
  }
}

// A directory or a FIFO at the .def's name: no file can be made there, so
// the .def cannot be created. With logging its "Creating file" line and
// blank line come first, then the message with no blank line before it;
// without logging (-l -e -m), the message alone and nothing of the report.
// The run goes on with the next DLL and ends with 2.
TEST_F(Outputs, NoDefCanBeCreatedWhereADirectoryOrFifoStands) {
  blackbox::write_file(dir_ / "x.dll", dll_bytes("x.dll"));
  blackbox::write_file(dir_ / "y.dll", dll_bytes("y.dll"));
  const std::string x_failed = "?Can't open file for write: x.def\n";
  const std::string y_listed =
      "   Original DLL Name:  y.dll\n\n"
      "   # of functions: 00000002 (2.)\n"
      "   # of names:     00000002 (2.)\n\n"
      "   Entry Pt   Ord  Name\n"
      "   00001010     1  Close\n"
      "   00001020     2  Open\n\n";
  const struct {
    std::vector<std::string> switches;
    std::string out;
  } runs[] = {
      {{"-p"},
       "\n   Processing:     " + (dir_ / "x.dll") + "\n\n"
       "   Creating file:  x.def\n\n" + x_failed +
       "\n   Processing:     " + (dir_ / "y.dll") + "\n\n"
       "   Creating file:  y.def\n\n"
       "   Original DLL Name:  y.dll\n\n"
       "\n   Removing extra file: y.exp\n"},
      {{"-p", "-l", "-e", "-m"}, x_failed + y_listed},
  };
  for (const char* what : {"directory", "FIFO"}) {
    for (const auto& run_case : runs) {
      const std::string at = dir_ / "x.def";
      if (std::string(what) == "FIFO") {
        ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
      } else {
        blackbox::make_dir(at);
      }
      std::vector<std::string> args = run_case.switches;
      args.push_back("x.dll");
      args.push_back("y.dll");
      Result r = run(args);
      const std::string label = std::string(what) + " " + args[1];
      EXPECT_EQ(r.out, run_case.out) << label;
      EXPECT_EQ(r.status, 2) << label;
      EXPECT_EQ(linked(), "y.def\n") << label;
      EXPECT_EQ(files(), (std::vector<std::string>{"LINK", "linked.txt", "vortane", "x.def", "x.dll",
                                                   "y.def", "y.dll"}))
          << label;
      struct stat st;
      ASSERT_EQ(lstat(at.c_str(), &st), 0) << label;
      EXPECT_TRUE(std::string(what) == "FIFO" ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode)) << label;
      if (rmdir(at.c_str()) != 0) unlink(at.c_str());
      unlink((dir_ / "y.def").c_str());
      unlink((dir_ / "linked.txt").c_str());
    }
  }
}

// A .def and a library whose names are as long as a file name may be: the
// temporary files beside them have short names of their own.
TEST(OutputNames, AsLongAsTheFileSystemAllows) {
  TempDir dir;
  blackbox::install_vortane(dir.path(), "");
  blackbox::copy_file(blackbox::link_bin(), dir / "LINK");
  const std::string stem(251, 'n');
  blackbox::write_file(dir / (stem + ".dll"), dll_bytes("long.dll"));
  Result r = blackbox::run(dir / "vortane", {stem + ".dll"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(blackbox::list_dir(dir.path()),
            (std::vector<std::string>{"LINK", stem + ".def", stem + ".dll", stem + ".lib", "vortane"}));
}

// Where no file can be made at all (the current directory is gone), the
// .def's creation fails with its message and nothing else is tried.
TEST(OutputNames, NoPlaceForTheDef) {
  TempDir dir;
  blackbox::install_vortane(dir.path(), kFakeLinker);
  blackbox::write_file(dir / "x.dll", dll_bytes("x.dll"));
  blackbox::make_dir(dir / "gone");
  Result r = blackbox::run(
      "/bin/sh", {"-c", "cd gone && rmdir \"$0/gone\" && exec \"$0/vortane\" -l \"$0/x.dll\"", dir.path()},
      dir.path());
  EXPECT_EQ(r.out, "?Can't open file for write: x.def\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(blackbox::list_dir(dir.path()), (std::vector<std::string>{"LINK", "vortane", "x.dll"}));
}

}  // namespace
