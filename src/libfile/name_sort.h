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
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace librarian {

// The indices of `names` in name order; equal names in index order.
std::vector<uint32_t> sorted_order(const std::vector<std::string_view>& names);

// The same order for `count` names each given as a head and a tail
// (`parts(k)`, a pair of views). A name with a head is joined into one
// buffer, sized first so that the views into it stay valid; one without is
// taken as it stands.
template <class Parts>
std::vector<uint32_t> sorted_order_joined(size_t count, const Parts& parts) {
  size_t joined_size = 0;
  for (size_t k = 0; k < count; ++k) {
    const std::pair<std::string_view, std::string_view> p = parts(k);
    if (!p.first.empty()) joined_size += p.first.size() + p.second.size();
  }
  std::string joined;
  joined.reserve(joined_size);
  std::vector<std::string_view> names;
  names.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    const std::pair<std::string_view, std::string_view> p = parts(k);
    if (p.first.empty()) {
      names.push_back(p.second);
      continue;
    }
    const size_t at = joined.size();
    joined += p.first;
    joined += p.second;
    names.emplace_back(joined.data() + at, joined.size() - at);
  }
  return sorted_order(names);
}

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

// The order of `a1` then `a2` against `b1` then `b2`, each pair read as one
// name, as memcmp would order them: below, at or above 0. For names made of
// a shared beginning and a name of their own, without joining them.
inline int compare_joined(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2) {
  const std::string_view as[2] = {a1, a2}, bs[2] = {b1, b2};
  std::string_view a = as[0], b = bs[0];
  size_t ai = 0, bi = 0;
  for (;;) {
    if (a.empty() && ai == 0) a = as[++ai];
    if (b.empty() && bi == 0) b = bs[++bi];
    if (a.empty() || b.empty()) return a.empty() ? (b.empty() ? 0 : -1) : 1;
    const size_t n = std::min(a.size(), b.size());
    const int c = a.substr(0, n).compare(b.substr(0, n));
    if (c != 0) return c;
    a.remove_prefix(n);
    b.remove_prefix(n);
  }
}

// How many of `v` from `from` on satisfy `pred`, which holds for a prefix
// of them: a doubling search, then a binary one, so that a long run costs
// a few looks at its names, not one for each.
template <class Pred>
size_t run_length(const std::vector<uint32_t>& v, size_t from, const Pred& pred) {
  size_t lo = from, hi = from, step = 1;  // pred holds before lo; past hi unknown
  while (hi < v.size() && pred(v[hi])) {
    lo = hi + 1;
    hi = from + step;
    step *= 2;
  }
  if (hi > v.size()) hi = v.size();
  while (lo < hi) {  // pred holds before lo and fails at hi (or hi is the end)
    const size_t mid = lo + (hi - lo) / 2;
    if (pred(v[mid])) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo - from;
}

// The same order from `lists` of indices that are each in that order
// already and together hold every index once: merged, not sorted again.
// A caller that knows how its names interleave (`__imp_f` beside `f`)
// sorts each kind once and merges. `before(a, b)` tells whether index a
// comes before index b (equal names by index, as name_before() does).
// Lists mostly take turns in long runs (every `__imp_` name stands
// together), so runs are taken whole, each found with a few comparisons.
template <class Before>
std::vector<uint32_t> merged_order_by(const Before& before, const std::vector<std::vector<uint32_t>>& lists) {
  size_t count = 0;
  for (const std::vector<uint32_t>& list : lists) count += list.size();
  std::vector<uint32_t> order, merged;
  order.reserve(count);
  merged.reserve(count);
  for (const std::vector<uint32_t>& list : lists) {
    merged.clear();
    size_t i = 0, j = 0;
    while (i < order.size() && j < list.size()) {
      const size_t from_order = run_length(order, i, [&](uint32_t a) { return before(a, list[j]); });
      merged.insert(merged.end(), order.begin() + static_cast<std::ptrdiff_t>(i),
                    order.begin() + static_cast<std::ptrdiff_t>(i + from_order));
      i += from_order;
      if (i == order.size()) break;
      const size_t from_list = run_length(list, j, [&](uint32_t b) { return before(b, order[i]); });
      merged.insert(merged.end(), list.begin() + static_cast<std::ptrdiff_t>(j),
                    list.begin() + static_cast<std::ptrdiff_t>(j + from_list));
      j += from_list;
    }
    merged.insert(merged.end(), order.begin() + static_cast<std::ptrdiff_t>(i), order.end());
    merged.insert(merged.end(), list.begin() + static_cast<std::ptrdiff_t>(j), list.end());
    order.swap(merged);
  }
  return order;
}

// The same, where `name_of(k)` is the name of index k.
template <class NameOf>
std::vector<uint32_t> merged_order(const NameOf& name_of, const std::vector<std::vector<uint32_t>>& lists) {
  return merged_order_by([&](uint32_t a, uint32_t b) { return name_before(name_of(a), name_of(b), a, b); }, lists);
}

inline std::vector<uint32_t> merged_order(const std::vector<std::string_view>& names,
                                          const std::vector<std::vector<uint32_t>>& lists) {
  return merged_order([&](uint32_t k) { return names[k]; }, lists);
}

}  // namespace librarian

#endif  // LIBFILE_NAME_SORT_H
