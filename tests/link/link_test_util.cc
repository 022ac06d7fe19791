/*
 * Helpers shared by the LINK tests find and run tools along PATH, build a library from .def text,
 * split output into lines and read an llvm-nm archive map. They also read little- and big-endian
 * fields and ar members from a library's bytes. archive_map calls run_tool, which calls tool_path.
 * walk and the readers share one whole-file string, and each Member's offsets index into it.
 */
#include "link_test_util.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

namespace linktest {

// PATH is split at ':' and empty entries are skipped. The first dir/tool that access reports
// executable is returned, and an empty string means PATH is unset or nothing matched.
std::string tool_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + tool;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

blackbox::Result run_tool(const std::string& tool, const std::vector<std::string>& args,
                          const std::string& cwd) {
  std::string path = tool_path(tool);
  // A missing tool gives a Result whose err says so and whose output is empty, so callers that
  // parse the output find nothing.
  if (path.empty()) {
    blackbox::Result r;
    r.err = tool + " not found along PATH";
    return r;
  }
  return blackbox::run(path, args, cwd);
}

// Writes stem.def into dir and runs LINK there, so the library is stem.lib beside it.
blackbox::Result make_library(const blackbox::TempDir& dir, const std::string& stem,
                              const std::string& def_text, const std::string& machine) {
  blackbox::write_file(dir / (stem + ".def"), def_text);
  return blackbox::run(blackbox::link_bin(),
                       {"-lib", "-nologo", "-machine:" + machine, "-out:" + stem + ".lib",
                        "-def:" + stem + ".def"},
                       dir.path());
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  // getline does not return an empty line after a final newline, and a trailing CR is removed. For
  // example "a\r\nb\n" gives {"a", "b"}.
  while (std::getline(ss, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// Collects the lines after "Archive map" up to the first blank line and sorts them, so callers
// need not depend on their order. A missing llvm-nm gives an empty list.
std::vector<std::string> archive_map(const blackbox::TempDir& dir, const std::string& lib) {
  blackbox::Result r = run_tool("llvm-nm", {"--print-armap", lib}, dir.path());
  std::vector<std::string> symbols;
  bool in_map = false;
  for (const std::string& line : lines(r.out)) {
    if (line == "Archive map") {
      in_map = true;
      continue;
    }
    if (!in_map) continue;
    if (line.empty()) break;
    symbols.push_back(line);
  }
  std::sort(symbols.begin(), symbols.end());
  return symbols;
}

// A fixed list of names on one stem, some ending in ASCII characters and some in bytes of 0x80 or
// above.
std::vector<std::string> high_byte_names() {
  return {"caf",     "cafe", "caf\xc3\xa9", "caf\xc3\xa8", "caf\xe2\x82\xac", "cafZ", "caf_",
          "caf\xff", "caf\x80", "cafA", "caf0",         "caf\xc2\xa0", "cafz",            "caf~",
          "caf\xc3", "caf\xc3" "A"};
}

uint32_t be32(const std::string& b, size_t at) {
  // Each char is cast through uint8_t first, so a byte with the high bit set is not sign-extended
  // into the upper bits.
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
         (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}
uint32_t le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8) |
         (uint32_t(uint8_t(b[at + 2])) << 16) | (uint32_t(uint8_t(b[at + 3])) << 24);
}
uint16_t le16(const std::string& b, size_t at) {
  return uint16_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8));
}

std::vector<Member> walk(const std::string& lib) {
  std::vector<Member> members;
  // Member headers start at offset 8, after the "!<arch>\n" signature.
  size_t at = 8;
  // A header is 60 bytes, so the loop stops when fewer than 60 bytes remain.
  while (at + 60 <= lib.size()) {
    Member m;
    m.header_at = at;
    m.name_field = lib.substr(at, 16);
    // Trailing spaces are trimmed. An all-space field gives npos, which wraps to 0 after adding 1,
    // so the name is empty.
    m.name = m.name_field.substr(0, m.name_field.find_last_not_of(' ') + 1);
    // The size is a decimal number in the 10 bytes at offset 48 of the header.
    m.size = std::strtoul(lib.substr(at + 48, 10).c_str(), nullptr, 10);
    m.data_at = at + 60;
    EXPECT_EQ(lib.substr(at + 58, 2), "`\n");
    members.push_back(m);
    // Member data is padded to an even offset: a size of 5 moves to the next header 6 bytes after
    // the data start.
    at = m.data_at + m.size + (m.size & 1);
  }
  // The walk must end exactly at the file's end, so a wrong size or trailing bytes show up as a
  // failure.
  EXPECT_EQ(at, lib.size());
  return members;
}

}  // namespace linktest
