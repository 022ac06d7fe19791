// Sorting names byte by byte (as unsigned bytes, like memcmp), the order of
// both the export table and the archive's second linker member.
//
// A radix sort on eight bytes at a time: each name's next eight bytes are
// held beside its index as one number, so names that share a long
// beginning, such as `__imp_Function_...`, cost one pass over contiguous
// keys per eight bytes of it instead of a byte-wise look at every name.
#ifndef LIBFILE_NAME_SORT_H
#define LIBFILE_NAME_SORT_H

#include <cstdint>
#include <string_view>
#include <vector>

namespace librarian {

// The indices of `names` in name order; equal names in index order.
std::vector<uint32_t> sorted_order(const std::vector<std::string_view>& names);

// The same order from `lists` of indices into `names` that are each in that
// order already and together hold every index once: merged, not sorted
// again. A caller that knows how its names interleave (`__imp_f` beside `f`)
// sorts each kind once and merges.
std::vector<uint32_t> merged_order(const std::vector<std::string_view>& names,
                                   const std::vector<std::vector<uint32_t>>& lists);

}  // namespace librarian

#endif  // LIBFILE_NAME_SORT_H
