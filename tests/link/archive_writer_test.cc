// The archive writer's linker members where symbols are given in parts:
// copied whole, or as a shared head (such as "__imp_") and a tail of their
// own that are never joined in memory. Each symbol must read as the joined
// name in both members, in the order added in the first and in name order
// (equal names in the order added) in the second, whether write() sorts
// the symbols itself or merges lists the caller sorted.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "link_test_util.h"

namespace librarian {
namespace {

struct Symbol {
  const char* head;  // nullptr: given in parts, copied
  const char* tail;
  size_t member;
};

std::string joined(const Symbol& s) { return std::string(s.head ? s.head : "") + s.tail; }

// The names of a linker member's string table: `count` NUL-terminated ones at `at`.
std::vector<std::string> names_at(const std::string& lib, size_t at, size_t count) {
  std::vector<std::string> names;
  for (size_t k = 0; k < count && at < lib.size(); ++k) {
    const size_t end = lib.find('\0', at);
    names.push_back(lib.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

TEST(LinkArchiveWriter, SymbolsInPartsReadAsJoinedInBothLinkerMembers) {
  // Heads of one length ("ab_", "cd_") so that only their bytes tell them
  // apart; each head both right after itself and after another; a symbol
  // in parts equal to one with a head, and one that is the head of others.
  static const char kAb[] = "ab_", kCd[] = "cd_", kImp[] = "__imp_";
  const std::vector<Symbol> symbols = {
      {nullptr, "m0", 0}, {kAb, "x", 1}, {kCd, "x", 1}, {kAb, "y", 2},  {kCd, "a", 2},
      {nullptr, "ab_x", 3}, {kImp, "_f", 3}, {"", "__imp__f", 4}, {kImp, "", 4}, {nullptr, "ab_", 5},
      {kAb, "\xe9", 5}, {kAb, "", 6}, {"", "_", 6},
  };
  const size_t members = 7;
  // Name order, equal names in the order added.
  std::vector<uint32_t> order(symbols.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return joined(symbols[a]) < joined(symbols[b]); });

  // The caller's lists: the symbols with a head, and the others, each in name order.
  std::vector<std::vector<uint32_t>> lists(2);
  for (uint32_t k : order) lists[symbols[k].head && *symbols[k].head ? 0 : 1].push_back(k);

  for (bool merged : {false, true}) {
    SCOPED_TRACE(merged ? "lists merged" : "sorted by the writer");
    ArchiveWriter archive;
    size_t next = 0;
    for (size_t m = 0; m < members; ++m) {
      archive.add_member("member", 2 + m);
      for (; next < symbols.size() && symbols[next].member == m; ++next) {
        const Symbol& s = symbols[next];
        if (s.head) {
          archive.add_symbol(s.head, s.tail);
        } else {
          archive.add_symbol({std::string(s.tail, 1), std::string(s.tail + 1)});  // parts that do not outlive it
        }
      }
    }
    ASSERT_EQ(archive.symbol_count(), symbols.size());
    for (size_t k = 0; k < symbols.size(); ++k) EXPECT_EQ(archive.symbol(k), joined(symbols[k]));
    if (merged) archive.set_sorted_lists(lists);
    Bytes out;
    archive.write([](size_t m, Bytes* b) { b->zeros(2 + m); }, &out);
    const std::string lib = out.take();

    const std::vector<linktest::Member> walked = linktest::walk(lib);
    ASSERT_GE(walked.size(), 2 + members);
    // The first: in the order added, each with its member's header.
    const size_t first = walked[0].data_at, count = linktest::be32(lib, first);
    ASSERT_EQ(count, symbols.size());
    const std::vector<std::string> first_names = names_at(lib, first + 4 + 4 * count, count);
    const size_t member_0 = walked.size() - members;
    for (size_t k = 0; k < count; ++k) {
      EXPECT_EQ(first_names[k], joined(symbols[k])) << "symbol " << k << " in the first linker member";
      EXPECT_EQ(linktest::be32(lib, first + 4 + 4 * k), walked[member_0 + symbols[k].member].header_at);
    }
    // The second: in name order, each with its 1-based member number.
    const size_t second = walked[1].data_at;
    ASSERT_EQ(linktest::le32(lib, second), members);
    const size_t at = second + 4 + 4 * members;
    ASSERT_EQ(linktest::le32(lib, at), symbols.size());
    const std::vector<std::string> second_names = names_at(lib, at + 4 + 2 * count, count);
    for (size_t k = 0; k < count; ++k) {
      const Symbol& s = symbols[order[k]];
      EXPECT_EQ(second_names[k], joined(s)) << "place " << k << " in the second linker member";
      EXPECT_EQ(linktest::le16(lib, at + 4 + 2 * k), s.member + 1) << joined(s);
    }
  }
}

}  // namespace
}  // namespace librarian
