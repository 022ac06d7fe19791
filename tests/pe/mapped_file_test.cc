// One image file opened and mapped whole: the view reads the file, the
// identity is the file's as it was opened, and a file that another process
// grows, shortens or rewrites after the open is reported changed.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "pe/mapped_file.h"

namespace {

using blackbox::TempDir;

std::string viewed(const pe::MappedFile& file) {
  return std::string(reinterpret_cast<const char*>(file.view().bytes(0, file.size())), file.size());
}

TEST(MappedFile, ViewAndIdentityAreTheFileAsOpened) {
  TempDir dir;
  const std::string path = dir / "a.dll";
  blackbox::write_file(path, "MZ0123456789");
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  pe::MappedFile file;
  ASSERT_EQ(file.open(path.c_str()), pe::MappedFile::Step::kMapped);
  EXPECT_TRUE(file.opened());
  EXPECT_EQ(file.size(), 12u);
  EXPECT_EQ(viewed(file), "MZ0123456789");
  EXPECT_FALSE(file.changed());

  const platform::FileIdentity& id = file.identity();
  ASSERT_TRUE(id.known);
  EXPECT_EQ(id.index, static_cast<uint64_t>(before.st_ino));
  EXPECT_EQ(id.size, 12u);
  EXPECT_TRUE(platform::identity_of(path.c_str()).same_version(id));
}

// What another process does to the file once it is mapped; each is seen by
// changed(), and the identity keeps what the open found.
struct Change {
  const char* what;
  void (*apply)(const std::string& path);
};

TEST(MappedFile, AFileChangedAfterTheOpenIsReported) {
  const Change changes[] = {
      {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }},
      {"shortened", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 4), 0); }},
      {"emptied", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 0), 0); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "a.dll";
    blackbox::write_file(path, "MZ0123456789");
    pe::MappedFile file;
    ASSERT_EQ(file.open(path.c_str()), pe::MappedFile::Step::kMapped);
    const platform::FileIdentity opened = file.identity();
    c.apply(path);
    EXPECT_TRUE(file.changed());
    EXPECT_EQ(file.identity().size, 12u);
    EXPECT_TRUE(file.identity().same_version(opened));
    EXPECT_FALSE(platform::identity_of(path.c_str()).same_version(opened));
  }
}

TEST(MappedFile, AnEmptyFileIsOpenedButNotMapped) {
  TempDir dir;
  blackbox::write_file(dir / "empty.dll", "");
  pe::MappedFile file;
  EXPECT_EQ(file.open((dir / "empty.dll").c_str()), pe::MappedFile::Step::kCannotMap);
  EXPECT_TRUE(file.opened());
  EXPECT_EQ(file.error(), static_cast<DWORD>(ERROR_FILE_INVALID));
  EXPECT_EQ(file.open((dir / "missing.dll").c_str()), pe::MappedFile::Step::kCannotOpen);
  EXPECT_FALSE(file.opened());
  EXPECT_EQ(file.error(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
