// Helpers shared by the LINK tests: finding the reference tools, running
// them and LINK in a scratch directory.
#ifndef VORTANE_TESTS_LINK_TEST_UTIL_H
#define VORTANE_TESTS_LINK_TEST_UTIL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "blackbox.h"

namespace linktest {

// The full path of `tool` along PATH, or "" when it is not there.
std::string tool_path(const std::string& tool);

// Runs `tool` (found along PATH) in `cwd`. A missing tool gives status -1
// and a note in `err`.
blackbox::Result run_tool(const std::string& tool, const std::vector<std::string>& args,
                          const std::string& cwd);

// Writes `def_text` to `dir`/`stem`.def and runs
// LINK -lib -nologo -machine:`machine` -out:`stem`.lib -def:`stem`.def there.
blackbox::Result make_library(const blackbox::TempDir& dir, const std::string& stem,
                              const std::string& def_text, const std::string& machine);

// The lines of `text`, without their line ends.
std::vector<std::string> lines(const std::string& text);

// The archive symbols of `lib` as llvm-nm --print-armap lists them, sorted.
std::vector<std::string> archive_map(const blackbox::TempDir& dir, const std::string& lib);

// Export names that share "caf" and differ in the next bytes, ASCII or not
// (bytes of 0x80 and more), one that ends there: more than a dozen, so that
// no sort handles them all as a small case, and some that agree up to a byte
// of 0x80 or more, so that one does.
std::vector<std::string> high_byte_names();

// Integers in the bytes of `b` at `at`.
uint32_t be32(const std::string& b, size_t at);
uint32_t le32(const std::string& b, size_t at);
uint16_t le16(const std::string& b, size_t at);

// One archive member as its header describes it.
struct Member {
  size_t header_at, data_at, size;
  std::string name_field;  // the header's 16-byte name field, as written
  std::string name;        // the same without its trailing spaces
};

// The members of the archive `lib`, read header by header from the start;
// fails the current test when a header lacks its end mark or the last
// member does not end the file.
std::vector<Member> walk(const std::string& lib);

}  // namespace linktest

#endif  // VORTANE_TESTS_LINK_TEST_UTIL_H
