// -o:DIR: the outputs of every DLL go under DIR, laid out as the DLLs lie
// below the spec's directory, so that one run over a tree with the same
// DLL name for two machines makes both libraries; the rules of every output
// hold there too.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "pe_writer.h"

namespace {

std::string dll(const std::string& name, uint16_t machine, bool pe32_plus) {
  pe_fixture::ExportTable t;
  t.dll_name = name;
  t.add("Open", 0x1010).add("Close", 0x1020);
  pe_fixture::Image image = pe_fixture::simple_dll(t, pe32_plus);
  image.machine = machine;
  pe_fixture::Bytes b = image.build();
  return std::string(b.begin(), b.end());
}

// The machines llvm-readobj reads in a library, one line per member that
// has one ("Arch: i386", ...), without repeats.
std::string arches_of(const std::string& dir, const std::string& lib) {
  blackbox::Result r = blackbox::run(
      "/bin/sh", {"-c", "llvm-readobj --file-headers '" + lib + "' | grep 'Arch:' | sort -u"}, dir);
  return r.out;
}

TEST(OutputDirectory, LaidOutLikeTheInputs) {
  if (!blackbox::have_tool("llvm-readobj")) GTEST_SKIP() << "llvm-readobj is not installed";
  blackbox::TempDir dir;
  for (const char* d : {"tree", "tree/x86", "tree/x64", "tree/a", "tree/a/b", "out", "out/x86"})
    blackbox::make_dir(dir / d);
  blackbox::write_file(dir / "tree/x86/foo.dll", dll("foo.dll", 0x014c, false));
  blackbox::write_file(dir / "tree/x64/foo.dll", dll("foo.dll", 0x8664, true));
  blackbox::write_file(dir / "tree/a/b/bar.dll", dll("bar.dll", 0x014c, false));

  blackbox::Result r =
      blackbox::run(blackbox::vortane_bin(), {"-s", "-p", "-l", "-o:out", "tree/*"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(arches_of(dir.path(), "out/x86/foo.lib"), "Arch: i386\n");
  EXPECT_EQ(arches_of(dir.path(), "out/x64/foo.lib"), "Arch: x86_64\n");
  EXPECT_EQ(arches_of(dir.path(), "out/a/b/bar.lib"), "Arch: i386\n");
  for (const char* def : {"out/x86/foo.def", "out/x64/foo.def", "out/a/b/bar.def"})
    EXPECT_TRUE(blackbox::file_exists(dir / def)) << def;
  // Nothing in the current directory, no export file anywhere.
  EXPECT_EQ(blackbox::list_dir(dir.path()), (std::vector<std::string>{"out", "tree"}));
  EXPECT_EQ(blackbox::list_dir(dir / "out/x64"), (std::vector<std::string>{"foo.def", "foo.lib"}));

  // A DLL found by name puts its outputs right under DIR; one that stands
  // at an output's name under DIR is never written over.
  const std::string image = dll("foo.dll", 0x014c, false);
  blackbox::write_file(dir / "out/x86/foo.lib", image);
  blackbox::Result named =
      blackbox::run(blackbox::vortane_bin(), {"-p", "-l", "-o:out/x86/", "tree/x86/foo.dll"}, dir.path());
  EXPECT_EQ(named.status, 2);
  EXPECT_EQ(named.out, "\n?Output would overwrite a PE image: out/x86/foo.lib\n");
  EXPECT_EQ(blackbox::read_file(dir / "out/x86/foo.lib"), image);
  blackbox::Result second =
      blackbox::run(blackbox::vortane_bin(), {"-p", "-l", "-o:out/named", "tree/a/b/bar.dll"}, dir.path());
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(arches_of(dir.path(), "out/named/bar.lib"), "Arch: i386\n");
}

TEST(OutputDirectory, AFileWhereAFolderMustBeIsReported) {
  blackbox::TempDir dir;
  blackbox::make_dir(dir / "tree");
  blackbox::make_dir(dir / "tree/x86");
  blackbox::write_file(dir / "tree/x86/foo.dll", dll("foo.dll", 0x014c, false));
  blackbox::write_file(dir / "tree/top.dll", dll("top.dll", 0x014c, false));
  blackbox::make_dir(dir / "out");
  blackbox::write_file(dir / "out/x86", "a file, not a folder\n");
  blackbox::Result r =
      blackbox::run(blackbox::vortane_bin(), {"-s", "-p", "-l", "-o:out", "tree/*"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out.rfind("\n?Can't make directory: out/x86/ - Error: 0x3 (3.)\n", 0), 0u) << r.out;
  // The run goes on: the other DLL's library is made.
  EXPECT_TRUE(blackbox::file_exists(dir / "out/top.lib"));
  EXPECT_EQ(blackbox::read_file(dir / "out/x86"), "a file, not a folder\n");
}

}  // namespace
