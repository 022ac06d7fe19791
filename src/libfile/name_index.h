// A map from names to small numbers in one block: open addressing, no
// allocation per name. The names are views; what they view must outlive
// the index.
//
// The table holds eight bytes a slot: where the name stands in the list of
// names, and more bits of its hash. A new name, the common case, is then
// one look at a small table that stays in the cache (60,000 names take
// 1 MB), and a name is compared only where the hashes agree.
#ifndef LIBFILE_NAME_INDEX_H
#define LIBFILE_NAME_INDEX_H

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace librarian {

class NameIndex {
 public:
  // Room for `names` names without growing.
  void reserve(size_t names) {
    entries_.reserve(names);
    size_t want = 16;
    while (want < 2 * names) want *= 2;
    if (want > slots_.size()) rehash(want);
  }

  // The value under `name` and false; or `value`, now under `name`, and true.
  std::pair<uint32_t, bool> insert(std::string_view name, uint32_t value) {
    if (2 * (entries_.size() + 1) > slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
    const size_t hash = std::hash<std::string_view>()(name);
    const uint32_t check = check_bits(hash);
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& s = slots_[at];
      if (s.entry == 0) {
        entries_.push_back({name, value});
        s = {static_cast<uint32_t>(entries_.size()), check};
        return {value, true};
      }
      if (s.check == check) {
        const Entry& e = entries_[s.entry - 1];
        if (e.name == name) return {e.value, false};
      }
    }
  }

 private:
  struct Entry {
    std::string_view name;
    uint32_t value;
  };
  struct Slot {
    uint32_t entry = 0;  // 1 + the index of the name in entries_; 0 when the slot is free
    uint32_t check = 0;  // bits of the name's hash that do not pick the slot
  };

  static uint32_t check_bits(size_t hash) { return static_cast<uint32_t>(hash >> (sizeof(size_t) * 4)); }

  void rehash(size_t size) {
    slots_.assign(size, Slot());
    const size_t mask = size - 1;
    for (size_t i = 0; i < entries_.size(); ++i) {
      const size_t hash = std::hash<std::string_view>()(entries_[i].name);
      size_t at = hash & mask;
      while (slots_[at].entry != 0) at = (at + 1) & mask;
      slots_[at] = {static_cast<uint32_t>(i + 1), check_bits(hash)};
    }
  }

  std::vector<Slot> slots_;      // a power of two of them, at most half used
  std::vector<Entry> entries_;   // the names in the order they came
};

}  // namespace librarian

#endif  // LIBFILE_NAME_INDEX_H
