// A subdirectory the scan cannot enter is reported, not skipped in silence:
// a tree deeper than the host's longest path, with a DLL at the top and one
// at the bottom. The one out of reach is named by its directory and the
// system error, the scan goes on, and the run ends with status 2.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "deep_chain.h"
#include "pe_writer.h"

namespace {

std::string dll() {
  pe_fixture::ExportTable table;
  table.add("Close", 0x1010);
  pe_fixture::Bytes b = pe_fixture::simple_dll(table).build();
  return std::string(b.begin(), b.end());
}

TEST(UnreachableDirectory, TooDeepForTheHostIsReportedAndTheScanGoesOn) {
  blackbox::TempDir dir;
  const std::string image = dll();
  blackbox::write_file(dir / "a.dll", image);
  deep_chain::make(dir.path(), image);
  struct stat before;
  ASSERT_EQ(stat((dir / "a.dll").c_str(), &before), 0);

  blackbox::Result r = blackbox::run(blackbox::vortane_bin(), {"-s", "-e", "-l", "."}, dir.path());

  // The top DLL is listed; the bottom one is out of reach.
  EXPECT_NE(r.out.find("   Original DLL Name:  SAMPLE.dll\n"), std::string::npos) << r.out.substr(0, 400);
  EXPECT_EQ(r.out.find("Original DLL Name", r.out.find("Original DLL Name") + 1), std::string::npos);
  // One line names the deepest directory that could not be read, and why.
  const std::string tag = "\n?FindFirst error: ./";
  size_t at = r.out.find(tag);
  ASSERT_NE(at, std::string::npos) << r.out.substr(0, 400);
  EXPECT_EQ(r.out.find(tag, at + 1), std::string::npos) << "reported more than once";
  size_t end = r.out.find(" - Error: ", at);
  ASSERT_NE(end, std::string::npos);
  std::string reported = r.out.substr(at + tag.size(), end - at - tag.size());
  EXPECT_GE(reported.size() + 2, 4096u);  // with the "./" in front
  EXPECT_EQ(reported.find_first_not_of("d/"), std::string::npos) << "not a directory of the chain";
  EXPECT_EQ(r.out.substr(end), " - Error: 0xce (206.)\n");  // the name is too long
  EXPECT_EQ(r.status, 2);

  // Nothing was written, nothing was touched.
  EXPECT_EQ(blackbox::list_dir(dir.path()), (std::vector<std::string>{"a.dll", "dd"}));
  EXPECT_EQ(blackbox::read_file(dir / "a.dll"), image);
  struct stat after;
  ASSERT_EQ(stat((dir / "a.dll").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  deep_chain::remove(dir.path());
}

}  // namespace
