#include "name_sort.h"

#include <algorithm>
#include <cstring>

namespace librarian {

namespace {

constexpr size_t kSmall = 32;  // runs this short are sorted by insertion

// One name while it is sorted: the eight bytes of it from the run's depth
// on, big-endian and padded with zeros, so that comparing keys compares
// those bytes as memcmp would.
struct Item {
  uint64_t key;
  uint32_t index;
};

// Eight bytes as loaded from memory, read as a big-endian number.
uint64_t big_endian(uint64_t v) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap64(v);
#elif defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return v;
#endif
  const auto* b = reinterpret_cast<const unsigned char*>(&v);
  uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k = (k << 8) | b[i];
  return k;
}

struct Run {
  size_t first;
  size_t count;
  size_t depth;  // the names in the run agree on this many bytes, a multiple of 8
  int byte;      // ... and on this many bytes of their keys, 0 to 7
};

uint64_t key_at(std::string_view name, size_t depth) {
  uint64_t k = 0;
  if (depth + 8 <= name.size()) {
    std::memcpy(&k, name.data() + depth, 8);
    return big_endian(k);
  }
  for (size_t i = depth; i < depth + 8; ++i) {
    k = (k << 8) | (i < name.size() ? static_cast<unsigned char>(name[i]) : 0u);
  }
  return k;
}

int leading_zero_bytes(uint64_t v) {
  int n = 0;
  for (uint64_t mask = 0xff00000000000000ull; mask && !(v & mask); mask >>= 8) ++n;
  return n;
}

// A most-significant-digit radix sort over the keys: each run is spread by
// the first byte at which its keys differ, found with one pass, so a
// beginning that all names of a run share costs one pass per eight bytes of
// it. Where names end, the padding of their keys cannot be told from NUL
// bytes, so such a part is sorted by whole comparisons.
class Sorter {
 public:
  Sorter(const std::vector<std::string_view>& names, std::vector<Item>* items)
      : names_(names), items_(*items), spare_(items->size()) {}

  void sort() {
    std::vector<Run> todo = {{0, items_.size(), 0, 0}};
    while (!todo.empty()) {
      const Run r = todo.back();
      todo.pop_back();
      Item* a = items_.data() + r.first;
      if (r.byte == 0) {
        for (size_t i = 0; i < r.count; ++i) a[i].key = key_at(names_[a[i].index], r.depth);
      }
      if (r.count <= kSmall) {
        by_insertion(a, r.count, r.depth);
        continue;
      }
      uint64_t differ = 0;
      for (size_t i = 1; i < r.count; ++i) differ |= a[i].key ^ a[0].key;
      const int b = leading_zero_bytes(differ);
      if (b == 8) {  // the keys are equal
        if (ends_within(a, r.count, r.depth + 8)) {
          whole(a, r.count, r.depth);
        } else {
          todo.push_back({r.first, r.count, r.depth + 8, 0});
        }
        continue;
      }
      const int shift = 56 - 8 * b;
      size_t start[257] = {};
      int low = 255, high = 0;
      for (size_t i = 0; i < r.count; ++i) {
        const int v = static_cast<int>((a[i].key >> shift) & 0xff);
        ++start[v + 1];
        low = std::min(low, v);
        high = std::max(high, v);
      }
      for (int v = low; v <= high; ++v) start[v + 1] += start[v];
      size_t next[256];
      std::copy(start + low, start + high + 1, next + low);
      for (size_t i = 0; i < r.count; ++i) spare_[next[(a[i].key >> shift) & 0xff]++] = a[i];
      std::copy(spare_.begin(), spare_.begin() + static_cast<std::ptrdiff_t>(r.count), a);
      for (int v = low; v <= high; ++v) {
        const size_t n = start[v + 1] - start[v];
        if (n < 2) continue;
        const size_t depth_at_byte = r.depth + static_cast<size_t>(b) + 1;
        if (v == 0 && ends_within(a + start[v], n, depth_at_byte)) {
          whole(a + start[v], n, r.depth);
        } else if (b == 7) {
          todo.push_back({r.first + start[v], n, r.depth + 8, 0});
        } else {
          todo.push_back({r.first + start[v], n, r.depth, b + 1});
        }
      }
    }
  }

 private:
  // Whether x comes before y by the bytes from `depth` on; equal names by index.
  bool whole_less(const Item& x, const Item& y, size_t depth) const {
    const std::string_view s = names_[x.index], t = names_[y.index];
    const int c = s.substr(std::min(depth, s.size())).compare(t.substr(std::min(depth, t.size())));
    return c != 0 ? c < 0 : x.index < y.index;
  }

  // Sorts by the bytes from `depth` on; equal names by index.
  void whole(Item* a, size_t count, size_t depth) {
    std::sort(a, a + count, [&](const Item& x, const Item& y) { return whole_less(x, y, depth); });
  }

  // The same order for a short run whose keys hold the eight bytes from
  // `depth`: by insertion, comparing keys, and whole names only where the
  // keys are equal (a key cannot tell a name's end from a NUL byte).
  void by_insertion(Item* a, size_t count, size_t depth) {
    for (size_t i = 1; i < count; ++i) {
      const Item x = a[i];
      size_t j = i;
      for (; j > 0; --j) {
        const Item& y = a[j - 1];
        if (x.key != y.key ? x.key > y.key : !whole_less(x, y, depth)) break;
        a[j] = y;
      }
      a[j] = x;
    }
  }

  // Whether a name of the `count` at `a` ends within its first `length` bytes.
  bool ends_within(const Item* a, size_t count, size_t length) const {
    for (size_t i = 0; i < count; ++i) {
      if (names_[a[i].index].size() <= length) return true;
    }
    return false;
  }

  const std::vector<std::string_view>& names_;
  std::vector<Item>& items_;
  std::vector<Item> spare_;  // where a run is spread before it is copied back
};

}  // namespace

std::vector<uint32_t> sorted_order(const std::vector<std::string_view>& names) {
  std::vector<Item> items(names.size());
  for (size_t i = 0; i < items.size(); ++i) items[i].index = static_cast<uint32_t>(i);
  Sorter(names, &items).sort();
  std::vector<uint32_t> order(names.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = items[i].index;
  return order;
}

}  // namespace librarian
