// Sorting names byte by byte (as unsigned bytes, like memcmp), the order of
// both the export table and the archive's second linker member.
//
// A radix sort on eight bytes at a time: each name's next eight bytes are
// held beside its index as one number, so names that share a long
// beginning, such as `__imp_Function_...`, cost one pass over contiguous
// keys per eight bytes of it instead of a byte-wise look at every name.
#ifndef LIBFILE_NAME_SORT_H
#define LIBFILE_NAME_SORT_H

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

namespace librarian {

// The indices of `names` in name order; equal names in index order.
std::vector<uint32_t> sorted_order(const std::vector<std::string_view>& names);

// Whether name x (of index a) comes before name y (of index b) in that
// order. Names mostly part at their first byte, which is looked at before
// the library's comparison is called.
inline bool name_before(std::string_view x, std::string_view y, uint32_t a, uint32_t b) {
  if (!x.empty() && !y.empty() && x[0] != y[0]) {
    return static_cast<unsigned char>(x[0]) < static_cast<unsigned char>(y[0]);
  }
  const int c = x.compare(y);
  return c != 0 ? c < 0 : a < b;
}

// The same order from `lists` of indices that are each in that order
// already and together hold every index once: merged, not sorted again.
// A caller that knows how its names interleave (`__imp_f` beside `f`)
// sorts each kind once and merges. `name_of(k)` is the name of index k.
template <class NameOf>
std::vector<uint32_t> merged_order(const NameOf& name_of, const std::vector<std::vector<uint32_t>>& lists) {
  size_t count = 0;
  for (const std::vector<uint32_t>& list : lists) count += list.size();
  std::vector<uint32_t> order, merged;
  order.reserve(count);
  merged.reserve(count);
  for (const std::vector<uint32_t>& list : lists) {
    merged.clear();
    std::merge(order.begin(), order.end(), list.begin(), list.end(), std::back_inserter(merged),
               [&](uint32_t a, uint32_t b) { return name_before(name_of(a), name_of(b), a, b); });
    order.swap(merged);
  }
  return order;
}

inline std::vector<uint32_t> merged_order(const std::vector<std::string_view>& names,
                                          const std::vector<std::vector<uint32_t>>& lists) {
  return merged_order([&](uint32_t k) { return names[k]; }, lists);
}

}  // namespace librarian

#endif  // LIBFILE_NAME_SORT_H
