// The name order of the export table and the second linker member, against
// a plain stable sort by memcmp on lists built to reach every path of the
// sort: runs of equal keys eight bytes deep, names that end inside a key,
// bytes above 0x7f, NUL bytes, equal names, and lists long and short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "name_sort.h"

namespace librarian {
namespace {

std::vector<uint32_t> reference_order(const std::vector<std::string_view>& names) {
  std::vector<uint32_t> order(names.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const std::string_view x = names[a], y = names[b];
    const int c = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size()));
    return c != 0 ? c < 0 : x.size() < y.size();
  });
  return order;
}

std::vector<std::string> random_names(unsigned seed, size_t count, const std::string& alphabet,
                                      const std::vector<std::string>& prefixes, size_t max_tail) {
  std::mt19937 rng(seed);
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    std::string n = prefixes[rng() % prefixes.size()];
    const size_t tail = rng() % (max_tail + 1);
    for (size_t k = 0; k < tail; ++k) n += alphabet[rng() % alphabet.size()];
    names.push_back(n);
  }
  return names;
}

TEST(LinkNameSort, AgreesWithAPlainStableSort) {
  const std::string nul("\0", 1);
  struct Case {
    const char* what;
    std::vector<std::string> names;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"one", {"a"}},
      {"prefixes of each other", {"abcdefgh", "abcdefg", "abcdefghi", "", "abcdefgh", "a", "abcdefghabcdefgh"}},
      {"bytes above 0x7f sort after ASCII", {"\x80", "z", "\xff", "A", "\x7f", "~"}},
      {"NUL bytes against a name's end",
       {"ab" + nul, "ab", "ab" + nul + nul, "ab" + nul + "c", "ab", "abcdefgh" + nul, "abcdefgh"}},
  };
  cases.push_back({"short random names over a small alphabet",
                   random_names(1, 400, "ab\x80", {""}, 10)});
  cases.push_back({"a long shared beginning, tails of every length",
                   random_names(2, 3000, "_9Zz\xe9", {"__imp_Function_", "__imp_Function_WithALongerName_",
                                                      "Function_", "?Method@Class@@"},
                                20)});
  cases.push_back({"many equal names", random_names(3, 2000, "xy", {"SameSameSameSameSame"}, 2)});
  std::string with_nuls = "a";
  with_nuls += nul;
  cases.push_back({"NUL in the alphabet", random_names(4, 1000, with_nuls, {"", "prefix__", nul}, 12)});

  // Short runs, sorted by insertion: a whole list that short, and groups of
  // up to a few dozen names that agree on eight bytes and part in the next,
  // some ending inside it, some holding NULs there.
  cases.push_back({"a short list", random_names(5, 12, "ab" + nul, {"", "abcdefgh"}, 9)});
  for (unsigned seed = 6; seed < 12; ++seed) {
    cases.push_back({"groups that part in their second key",
                     random_names(seed, 40 + 7 * seed, "yz" + nul, {"PrefixAB", "PrefixAC", "Prefix"}, 10)});
  }

  for (const Case& c : cases) {
    std::vector<std::string_view> views(c.names.begin(), c.names.end());
    const std::vector<uint32_t> reference = reference_order(views);
    EXPECT_EQ(sorted_order(views), reference) << c.what;

    // The same names dealt into lists, each kept in name order, merge into
    // the same order: none, one, or several lists, some of them empty,
    // equal names spread over several.
    // Dealt one by one, or in runs of every length up to a few hundred
    // (the merge takes runs whole, found by a doubling search).
    for (size_t count : {1, 2, 5}) {
      std::vector<std::vector<uint32_t>> lists(count), runs(count);
      size_t run = 0, left = 0;
      for (size_t k = 0; k < reference.size(); ++k) {
        lists[(reference[k] * 7 + k) % count].push_back(reference[k]);
        if (left == 0) {
          run = (run + 1) % count;
          left = 1 + (k * 31) % 300;
        }
        --left;
        runs[run].push_back(reference[k]);
      }
      EXPECT_EQ(merged_order(views, lists), reference) << c.what << ", " << count << " lists";
      EXPECT_EQ(merged_order(views, runs), reference) << c.what << ", " << count << " lists of runs";
    }
  }
  EXPECT_TRUE(merged_order({}, {}).empty());
}

// A name given as a head and a tail compares as the two joined, wherever
// it is split: at either end, inside a shared beginning, at a byte above
// 0x7f, where one joined name is a beginning of the other.
TEST(LinkNameSort, NamesInTwoPartsCompareAsJoined) {
  const std::string nul("\0", 1);
  std::vector<std::string> names = {"", "a", "ab", "abc", "__imp_", "__imp_x", "__imp__x", "_x", "x",
                                    "ab\x80", "ab\x7f", "ab" + nul, "abcdefghij"};
  const std::vector<std::string> more = random_names(13, 60, "_ab\xe9", {"", "__imp_", "__imp__"}, 6);
  names.insert(names.end(), more.begin(), more.end());
  auto sign = [](int c) { return (c > 0) - (c < 0); };
  for (const std::string& x : names) {
    for (const std::string& y : names) {
      const int expected = sign(std::string_view(x).compare(y));
      for (size_t i = 0; i <= x.size(); ++i) {
        for (size_t j = 0; j <= y.size(); j += 1 + y.size() / 4) {
          const std::string_view xv(x), yv(y);
          ASSERT_EQ(sign(compare_joined(xv.substr(0, i), xv.substr(i), yv.substr(0, j), yv.substr(j))), expected)
              << "'" << x << "' split at " << i << " against '" << y << "' split at " << j;
        }
      }
    }
  }
}

}  // namespace
}  // namespace librarian
