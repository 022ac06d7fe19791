// The handles of the platform layer: a handle closed already, or of another
// kind than the call takes, is refused with ERROR_INVALID_HANDLE, never read
// through; a find handle is no HANDLE at all.
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "platform/win32.h"

using blackbox::TempDir;

namespace {

static_assert(!std::is_convertible<platform::FindHandle, HANDLE>::value,
              "a find handle is refused where a file or a mapping is wanted");
static_assert(!std::is_convertible<HANDLE, platform::FindHandle>::value,
              "a file or a mapping is refused where a find handle is wanted");

// A small file, opened and mapped: both handles, or the test fails.
class Handles : public ::testing::Test {
 protected:
  void SetUp() override {
    blackbox::write_file(dir_ / "data", "MZdata");
    file_ = CreateFileA((dir_ / "data").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file_, INVALID_HANDLE_VALUE);
    mapping_ = CreateFileMappingA(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(mapping_, nullptr);
  }
  TempDir dir_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
};

TEST_F(Handles, WrongKindsAndClosedHandlesAreRefused) {
  HANDLE file = file_, mapping = mapping_;
  const TempDir& dir = dir_;

  // A mapping is no file, a file no mapping.
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(CreateFileMappingA(mapping, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetFileSize(mapping, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(platform::identity_of(mapping).known);
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(MapViewOfFile(file, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // A view outlives both handles, as on Windows; each closes once.
  const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(CloseHandle(mapping));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(std::string(static_cast<const char*>(view), 6), "MZdata");
  for (HANDLE closed : {mapping, file}) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(GetFileSize(file, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_FALSE(UnmapViewOfFile(view));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(CloseHandle(nullptr));

  WIN32_FIND_DATAA data;
  platform::FindHandle find = FindFirstFileA((dir / "*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(FindClose(find));
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(FindClose(find));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A mapping keeps the file it was made of: with the file's handle closed
// first, its views still map and read the file.
TEST_F(Handles, AMappingOutlivesTheFileHandle) {
  ASSERT_TRUE(CloseHandle(file_));
  for (int i = 0; i < 2; ++i) {
    const void* view = MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr) << "error " << GetLastError();
    EXPECT_EQ(std::string(static_cast<const char*>(view), 6), "MZdata");
    EXPECT_TRUE(UnmapViewOfFile(view));
  }
  EXPECT_TRUE(CloseHandle(mapping_));
}

// Unmapping gives a view's place back: far more views one after the other
// than can be mapped at once all map.
TEST_F(Handles, UnmappedViewsLeaveRoomForMore) {
  HANDLE file = file_, mapping = mapping_;
  for (int i = 0; i < 3000; ++i) {
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr) << "view " << i << ", error " << GetLastError();
    ASSERT_TRUE(UnmapViewOfFile(view));
  }
  CloseHandle(mapping);
  CloseHandle(file);
}

}  // namespace
