// The pieces of LINK's writing path that hold no format of their own: the
// byte buffer that hands its bytes on to a file, and the name index that
// finds repeated names.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "blackbox.h"
#include "bytes.h"
#include "name_index.h"

namespace librarian {
namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file gets exactly the bytes, in order, that the same calls store in
// memory: small stores, blocks larger than a chunk (which go to the file
// without the buffer) between them, and blocks just below and at a chunk.
TEST(LinkBytes, AFileGetsWhatMemoryGets) {
  const size_t chunk = 64 * 1024;
  struct Case {
    const char* what;
    std::vector<size_t> blocks;  // sizes of the blocks appended, small stores between them
  };
  const Case cases[] = {
      {"small stores only", {1, 7, 300}},
      {"one large block first", {3 * chunk + 5}},
      {"a large block after buffered bytes", {100, 2 * chunk, 9}},
      {"a block of exactly a chunk", {chunk - 1, chunk, chunk + 1}},
      {"large blocks back to back", {chunk + 3, 5 * chunk, 1}},
  };
  for (const Case& c : cases) {
    blackbox::TempDir dir;
    const std::string path = dir / "out";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f) << c.what;
    Bytes to_file(f), in_memory;
    unsigned char next = 0;
    for (size_t size : c.blocks) {
      std::string block(size, '\0');
      for (char& b : block) b = static_cast<char>(next++ * 31 + 7);
      for (Bytes* out : {&to_file, &in_memory}) {
        out->u16(0xabcd);
        out->append(block);
        out->cstr("x");
      }
    }
    EXPECT_EQ(to_file.size(), in_memory.size()) << c.what;
    EXPECT_TRUE(to_file.flush()) << c.what;
    ASSERT_EQ(std::fclose(f), 0) << c.what;
    EXPECT_TRUE(read_all(path) == in_memory.take()) << c.what;
  }
}

// Every repeat is found with the value of the first, whether the index was
// sized up front or grew as names came; names that are prefixes of each
// other, or empty, are names of their own.
TEST(LinkNameIndex, FindsEveryRepeatWithTheFirstValue) {
  std::vector<std::string> names = {"", "a", "ab", "abc", "b", std::string("a\0", 2)};
  for (int i = 0; i < 3000; ++i) names.push_back("Function_" + std::to_string(i) + "_Name");
  for (bool sized : {false, true}) {
    NameIndex index;
    if (sized) index.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      const auto got = index.insert(names[i], static_cast<uint32_t>(i));
      EXPECT_TRUE(got.second) << "'" << names[i] << "' is new" << (sized ? ", sized" : "");
      EXPECT_EQ(got.first, i);
    }
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string again = names[i];  // another copy: compared by bytes, not by address
      const auto got = index.insert(again, 99999);
      EXPECT_FALSE(got.second) << "'" << names[i] << "' repeats" << (sized ? ", sized" : "");
      EXPECT_EQ(got.first, i) << names[i];
    }
  }
}

}  // namespace
}  // namespace librarian
