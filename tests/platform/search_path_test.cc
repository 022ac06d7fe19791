// The platform file search, as the tool relies on it.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "blackbox.h"
#include "platform/win32.h"

using blackbox::TempDir;

namespace {

TEST(SearchPath, ReportsPathFilePartAndNeededSize) {
  TempDir dir;
  blackbox::write_file(dir / "foo.dll", "x");
  char buffer[1024];
  LPSTR file_part = nullptr;
  // On success the return is the length without the terminator, and file_part points into buffer,
  // just behind the last separator.
  DWORD n = SearchPathA(dir.path().c_str(), "foo", ".dll", sizeof buffer, buffer, &file_part);
  std::string expected = dir / "foo.dll";
  ASSERT_EQ(n, expected.size());
  EXPECT_EQ(std::string(buffer), expected);
  EXPECT_EQ(std::string(file_part), "foo.dll");

  // Too small: the size needed, terminator included, and nothing found yet.
  EXPECT_EQ(SearchPathA(dir.path().c_str(), "foo", ".dll", static_cast<DWORD>(expected.size()),
                        buffer, &file_part),
            expected.size() + 1);

  std::string grown;
  size_t part = 0;
  // The growing variant fills a std::string and returns the name's start as an offset, not a
  // pointer, so substr(part) yields the name.
  ASSERT_TRUE(platform::search_path(dir.path().c_str(), "foo", ".dll", &grown, &part));
  EXPECT_EQ(grown, expected);
  EXPECT_EQ(grown.substr(part), "foo.dll");
}

TEST(SearchPath, LongPathsAreNotCut) {
  TempDir dir;
  std::string deep = dir.path();
  // Twelve levels of "/" plus 40 letters add 492 characters under the temporary directory, which
  // with "/x.dll" pushes found past the 500 checked below.
  for (int i = 0; i < 12; ++i) {
    deep += "/" + std::string(40, static_cast<char>('a' + i));
    blackbox::make_dir(deep);
  }
  blackbox::write_file(deep + "/x.dll", "x");
  std::string found;
  size_t part = 0;
  // The name already carries a dot, so ".dll" is not added again; the expected result is x.dll,
  // not x.dll.dll.
  ASSERT_TRUE(platform::search_path(deep.c_str(), "x.dll", ".dll", &found, &part));
  EXPECT_EQ(found, deep + "/x.dll");
  EXPECT_GT(found.size(), 500u);
}

TEST(SearchPath, ExtensionOnlyWhenTheLastComponentHasNoDot) {
  TempDir dir;
  blackbox::make_dir(dir / "a.d");
  blackbox::write_file(dir / "a.d/lib", "x");
  blackbox::write_file(dir / "a.d/lib.dll", "x");
  std::string found;
  size_t part = 0;
  // The last component "lib" has no dot, so ".dll" is added even though a.d/lib itself exists:
  // lib.dll is found, not lib.
  ASSERT_TRUE(platform::search_path(dir.path().c_str(), "a.d/lib", ".dll", &found, &part));
  EXPECT_EQ(found, dir / "a.d/lib.dll");  // the directory's dot does not count
  // "a.d" has a dot and gets no extension; the directory itself counts as found.
  ASSERT_TRUE(platform::search_path(dir.path().c_str(), "a.d", ".dll", &found, &part));
  EXPECT_EQ(found, dir / "a.d");
  // A trailing separator leaves an empty last component: the extension
  // goes behind it, inside the directory named.
  blackbox::write_file(dir / "a.d/.dll", "x");
  // Both a.d/.dll and a.dll exist, so the expected result tells a name formed inside the directory
  // from one formed beside it.
  blackbox::write_file(dir / "a.dll", "x");
  ASSERT_TRUE(platform::search_path(dir.path().c_str(), "a.d/", ".dll", &found, &part));
  EXPECT_EQ(found, dir / "a.d/.dll");
}

TEST(SearchPath, NormalisesTheFullPath) {
  TempDir dir;
  blackbox::make_dir(dir / "sub");
  blackbox::write_file(dir / "x.dll", "x");
  std::string found;
  size_t part = 0;
  std::string list = dir / "sub";
  // Searched from sub, "..\\.\\x.dll" reads backslashes as separators and collapses to the
  // parent's x.dll; it has a dot, so no extension is added.
  ASSERT_TRUE(platform::search_path(list.c_str(), "..\\.\\x.dll", ".dll", &found, &part));
  EXPECT_EQ(found, dir / "x.dll");
  // ".." contains dots, so no extension is added, and it resolves to the temporary directory
  // itself with no trailing separator.
  ASSERT_TRUE(platform::search_path(list.c_str(), "..", ".dll", &found, &part));
  EXPECT_EQ(found, dir.path());

  // Absolute names, formed by the text alone: repeated separators, "." and
  // ".." go; ".." stops at the root; "..." and "..x" are names.
  blackbox::make_dir(dir / "...");
  blackbox::make_dir(dir / "..x");
  blackbox::write_file(dir / ".../y.dll", "y");
  const std::string d = dir.path();
  // The temporary directory's last component, used below to climb out of it and back in.
  const std::string up = d.substr(d.find_last_of('/') + 1);  // the folder's own name
  struct Case {
    std::string name, full;
  };
  const Case cases[] = {
      {d + "//sub///./x.dll", d + "/sub/x.dll"},
      {d + "/sub/../x.dll", d + "/x.dll"},
      {d + "/sub/../../" + up + "/x.dll", d + "/x.dll"},
      {"/../../.." + d + "/x.dll", d + "/x.dll"},
      {d + "/.../y.dll", d + "/.../y.dll"},
      {d + "/..x/../.../y.dll", d + "/.../y.dll"},
      {d + "/sub/.", d + "/sub"},
      {d + "/sub/..", d},
  };
  // The first case resolves to sub/x.dll, and the search succeeds only for a name that exists, so
  // the file is written before the loop.
  blackbox::write_file(dir / "sub/x.dll", "x");
  for (const Case& c : cases) {
    // With no directory list the absolute name alone decides. part must land after the last '/' of
    // the normalised path; for d + "/sub/.." that is the temporary folder's own name.
    ASSERT_TRUE(platform::search_path(nullptr, c.name.c_str(), ".dll", &found, &part)) << c.name;
    EXPECT_EQ(found, c.full) << c.name;
    EXPECT_EQ(found.substr(part), c.full.substr(c.full.find_last_of('/') + 1)) << c.name;
  }
}

TEST(SearchPath, DirectoryListsSplitAtSemicolonsAndColons) {
  TempDir a, b, c;
  blackbox::write_file(c / "x.dll", "x");
  std::string found;
  size_t part = 0;
  // The list mixes ';' and ':' as separators. a and b hold nothing, so the search must walk past
  // both to reach c.
  std::string list = a.path() + ";" + b.path() + ":" + c.path();
  ASSERT_TRUE(platform::search_path(list.c_str(), "x", ".dll", &found, &part));
  EXPECT_EQ(found, c / "x.dll");
  EXPECT_FALSE(platform::search_path(list.c_str(), "y", ".dll", &found, &part));
  // An empty name finds nothing, even though every listed directory exists.
  EXPECT_FALSE(platform::search_path(list.c_str(), "", ".dll", &found, &part));
}

// The linker check: exactly LINK (or LINK.exe), executable, along the
// default search path; coreutils' link is never taken.
TEST(SearchPath, FindsOnlyAnExecutableNamedExactlyLink) {
  TempDir a, b;
  // Lower-case "link" is executable but never matches. "LINK" in a matches but is not yet
  // executable, so the first search falls through to b's LINK.exe.
  blackbox::write_script(a / "link", "exit 0\n");
  blackbox::write_file(a / "LINK", "not executable");
  blackbox::write_script(b / "LINK.exe", "exit 0\n");
  std::string found;
  size_t part = 0;
  std::string list = a.path() + ";" + b.path();
  ASSERT_TRUE(platform::search_path(list.c_str(), "LINK", ".exe", &found, &part));
  EXPECT_EQ(found, b / "LINK.exe");
  // Once a's LINK is executable it wins over b's LINK.exe: list order outranks the added
  // extension.
  chmod((a / "LINK").c_str(), 0755);
  ASSERT_TRUE(platform::search_path(list.c_str(), "LINK", ".exe", &found, &part));
  EXPECT_EQ(found, a / "LINK");

}

TEST(FileAttributes, DirectoryBitAndErrors) {
  TempDir dir;
  blackbox::write_file(dir / "f", "x");
  EXPECT_EQ(GetFileAttributesA(dir.path().c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesA((dir / "f").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // A missing last component gives ERROR_FILE_NOT_FOUND; a missing directory on the way gives
  // ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(GetFileAttributesA((dir / "missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA((dir / "missing/x").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// A link carries the reparse bit, and the directory bit when it leads to a
// directory; a link that leads nowhere fails as the missing file would.
TEST(FileAttributes, LinksAndWhatTheyLeadTo) {
  TempDir dir;
  blackbox::write_file(dir / "f", "x");
  blackbox::make_dir(dir / "d");
  // Link targets are relative, resolved against the link's own directory. to-link reaches a
  // directory through two links, and loop points at itself.
  ASSERT_EQ(symlink("f", (dir / "to-file").c_str()), 0);
  ASSERT_EQ(symlink("d", (dir / "to-dir").c_str()), 0);
  ASSERT_EQ(symlink("to-dir", (dir / "to-link").c_str()), 0);
  ASSERT_EQ(symlink("missing", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop", (dir / "loop").c_str()), 0);
  struct Case {
    const char* name;
    DWORD attributes;
  };
  const Case cases[] = {
      {"f", FILE_ATTRIBUTE_NORMAL},
      {"d", FILE_ATTRIBUTE_DIRECTORY},
      {"to-file", FILE_ATTRIBUTE_REPARSE_POINT},
      {"to-dir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
      {"to-link", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
      {"dangling", INVALID_FILE_ATTRIBUTES},
      {"loop", INVALID_FILE_ATTRIBUTES},
      {"to-file/x", INVALID_FILE_ATTRIBUTES},
  };
  for (const Case& c : cases) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetFileAttributesA((dir / c.name).c_str()), c.attributes) << c.name;
  }
  // A dangling link fails as a missing file would. A path that runs through a regular file fails
  // as a missing directory on the way would.
  SetLastError(ERROR_SUCCESS);
  GetFileAttributesA((dir / "dangling").c_str());
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  GetFileAttributesA((dir / "to-file/x").c_str());
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(FileMapping, EmptyFilesCannotBeMappedAndViewsReadTheFile) {
  TempDir dir;
  blackbox::write_file(dir / "empty", "");
  blackbox::write_file(dir / "data", "MZdata");
  HANDLE f = CreateFileA((dir / "empty").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // Opening an empty file succeeds; only the mapping fails, with ERROR_FILE_INVALID.
  EXPECT_EQ(CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
  CloseHandle(f);

  f = CreateFileA((dir / "data").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  // high starts at 7 to show that GetFileSize writes the upper half, zero for this 6-byte file.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(f, &high), 6u);
  EXPECT_EQ(high, 0u);
  HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(m, nullptr);
  const void* v = MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(v), 6), "MZdata");
  EXPECT_TRUE(UnmapViewOfFile(v));
  CloseHandle(m);
  CloseHandle(f);

  EXPECT_EQ(CreateFileA((dir / "nope").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A directory opened as a file fails with ERROR_ACCESS_DENIED, not with a not-found error.
  EXPECT_EQ(CreateFileA(dir.path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
