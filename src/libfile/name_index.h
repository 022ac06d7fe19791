// A map from names to small numbers in one block: open addressing, no
// allocation per name. The names are views; what they view must outlive
// the index.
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
    size_t want = 16;
    while (want < 2 * names) want *= 2;
    if (want > slots_.size()) rehash(want);
  }

  // The value under `name` and false; or `value`, now under `name`, and true.
  std::pair<uint32_t, bool> insert(std::string_view name, uint32_t value) {
    if (2 * (count_ + 1) > slots_.size()) rehash(slots_.empty() ? 16 : 2 * slots_.size());
    const size_t mask = slots_.size() - 1;
    for (size_t at = std::hash<std::string_view>()(name) & mask;; at = (at + 1) & mask) {
      Slot& s = slots_[at];
      if (!s.used) {
        s = {name, value, true};
        ++count_;
        return {value, true};
      }
      if (s.name == name) return {s.value, false};
    }
  }

 private:
  struct Slot {
    std::string_view name;
    uint32_t value = 0;
    bool used = false;
  };

  void rehash(size_t size) {
    std::vector<Slot> old(size);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (!s.used) continue;
      size_t at = std::hash<std::string_view>()(s.name) & mask;
      while (slots_[at].used) at = (at + 1) & mask;
      slots_[at] = s;
    }
  }

  std::vector<Slot> slots_;  // a power of two of them, at most half used
  size_t count_ = 0;
};

}  // namespace librarian

#endif  // LIBFILE_NAME_INDEX_H
