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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"

namespace librarian {

class ArchiveWriter {
 public:
  // Room for this many members, symbols and bytes of the symbols given in
  // parts (which are copied), so that the lists are not copied as they grow.
  void reserve(size_t members, size_t symbols, size_t symbol_bytes);
  // The next member: its file name (which must outlive the writer) and the
  // number of its bytes.
  void add_member(std::string_view name, size_t size);
  // An external symbol the member added last defines: `parts` one after the
  // other, copied.
  void add_symbol(std::initializer_list<std::string_view> parts);
  // The same for `head` then `tail`, neither copied: both must outlive the
  // writer. Heads are a few short beginnings that many symbols share, such
  // as "__imp_"; each distinct one is kept once.
  void add_symbol(std::string_view head, std::string_view tail);
  // The number of symbols added so far, and symbol k as it was added.
  size_t symbol_count() const { return symbols_.size(); }
  std::string symbol(size_t k) const;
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
  // A symbol is its head, one of heads_, then its tail. Names are written
  // from these views as the linker members are; they are never gathered
  // into one block, which at tens of thousands of symbols would be
  // megabytes touched once.
  struct Symbol {
    const char* tail;
    uint32_t tail_size;
    uint32_t head;  // in heads_
  };
  std::string_view head_of(const Symbol& s) const { return heads_[s.head]; }
  std::string_view tail_of(const Symbol& s) const { return std::string_view(s.tail, s.tail_size); }
  // Whether symbol a comes before symbol b: by name, then by number.
  bool symbol_before(uint32_t a, uint32_t b) const;
  // Symbol k and its NUL, stored in `out`.
  void put_symbol(uint32_t k, Bytes* out) const {
    const Symbol& s = symbols_[k];
    out->cstr(head_of(s), tail_of(s));
  }
  // Room for `n` bytes of copied symbol names that stay where they are.
  char* copy_room(size_t n);

  std::vector<std::string_view> names_;  // the members' names, each where it follows another
  std::vector<Member> members_;
  std::vector<std::string_view> heads_;  // "" first
  std::vector<Symbol> symbols_;          // in member order
  std::vector<uint32_t> symbol_member_;  // the index of the member defining each
  size_t symbol_bytes_ = 0;              // every symbol and its NUL
  std::vector<std::unique_ptr<char[]>> copies_;  // blocks holding the copied symbols
  size_t copy_used_ = 0, copy_size_ = 0;         // ... of the last block
  std::vector<std::vector<uint32_t>> sorted_lists_;  // empty: write() sorts
};

}  // namespace librarian

#endif  // LINK_ARCHIVE_WRITER_H
