// The COFF archive (.lib) in the MS format: the first linker member
// (big-endian), the second linker member (little-endian, names sorted), the
// long-names member when a member name cannot stand in its header (more than
// 15 characters, a '/' anywhere, a '#' first), then the members themselves.
//
// The linker members at the front need every member's offset and symbols,
// so the members are listed first, by name, size and symbols; their bytes
// are asked for one by one as the archive is written.
#ifndef LINK_ARCHIVE_WRITER_H
#define LINK_ARCHIVE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"

namespace librarian {

class ArchiveWriter {
 public:
  // Room for this many members, symbols and bytes of symbol names, so that
  // the lists are not copied as they grow.
  void reserve(size_t members, size_t symbols, size_t symbol_bytes);
  // The next member: its file name (which must outlive the writer) and the
  // number of its bytes.
  void add_member(std::string_view name, size_t size);
  // An external symbol the member added last defines: `parts` one after the other.
  void add_symbol(std::initializer_list<std::string_view> parts);
  // The number of symbols added so far, and symbol k as it was added.
  size_t symbol_count() const { return symbol_at_.size(); }
  std::string_view symbol(size_t k) const;
  // The symbols' name order, where the caller has it in parts: `lists` of
  // symbol numbers, each in name order (equal names in the order they were
  // added), together every symbol once. write() merges them rather than
  // sorting all names.
  void set_sorted_lists(std::vector<std::vector<uint32_t>> lists);

  // Stores the archive in `out`; `member_bytes(i, out)` stores the bytes of
  // member i, exactly as many as it was listed with. Dates are 0, so the
  // same members give the same bytes.
  void write(const std::function<void(size_t member, Bytes* out)>& member_bytes, Bytes* out) const;

 private:
  struct Member {
    uint32_t name;  // in names_
    uint32_t size;
  };
  std::vector<std::string_view> names_;  // the members' names, each where it follows another
  std::vector<Member> members_;
  std::string symbol_names_;            // every symbol and its NUL, in member order...
  size_t names_used_ = 0;               // ... in its first this many bytes
  std::vector<uint32_t> symbol_at_;     // where each symbol starts in symbol_names_
  std::vector<uint32_t> symbol_member_;  // the index of the member defining it
  std::vector<std::vector<uint32_t>> sorted_lists_;  // empty: write() sorts
};

}  // namespace librarian

#endif  // LINK_ARCHIVE_WRITER_H
