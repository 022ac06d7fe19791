#include "archive_writer.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "name_sort.h"

namespace librarian {

namespace {

constexpr size_t kHeaderSize = 60;
constexpr size_t kShortName = 15;  // longer names go to the long-names member
constexpr uint32_t kShortNameMark = ~0u;

// A short name stands in the header as "name/": readers end it at its first
// '/', take one that begins with '/' for a special member or a reference
// into the long names ("/123"), and end one that begins with '#' at its first
// space (the BSD form "#1/"). Such names, and long ones, go into the
// long-names member, where a name ends only at its NUL.
bool needs_long_name(std::string_view name) {
  return name.size() > kShortName || name.empty() || name[0] == '#' ||
         name.find('/') != std::string_view::npos;
}

size_t padded(size_t n) { return n + (n & 1); }

// Writes `n` in decimal at `to`, at most `width` digits.
void decimal(char* to, size_t width, size_t n) {
  char digits[24];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n);
  for (size_t i = 0; i < count && i < width; ++i) to[i] = digits[count - 1 - i];
}

// name[16] date[12] uid[6] gid[6] mode[8] size[10] end[2], space-padded.
// The name is `name` followed by `suffix`, or "/" and `long_at` when the
// name stands in the long-names member. The size is left blank.
void header_without_size(char* buf, std::string_view name, std::string_view suffix, uint32_t long_at) {
  std::memset(buf, ' ', kHeaderSize);
  if (long_at == kShortNameMark) {
    size_t n = std::min<size_t>(name.size(), 16);
    std::memcpy(buf, name.data(), n);
    std::memcpy(buf + n, suffix.data(), std::min(suffix.size(), 16 - n));
  } else {
    buf[0] = '/';
    decimal(buf + 1, 15, long_at);
  }
  buf[16] = '0';        // date
  buf[28] = '0';        // uid
  buf[34] = '0';        // gid
  std::memcpy(buf + 40, "644", 3);  // mode
  buf[58] = '`';
  buf[59] = '\n';
}

void set_size(char* buf, size_t size) {
  std::memset(buf + 48, ' ', 10);
  decimal(buf + 48, 10, size);
}

void header(Bytes* out, std::string_view name, std::string_view suffix, uint32_t long_at,
            size_t size) {
  char buf[kHeaderSize];
  header_without_size(buf, name, suffix, long_at);
  set_size(buf, size);
  out->append(buf, kHeaderSize);
}

void pad(Bytes* out) {
  if (out->size() & 1) out->u8('\n');
}

}  // namespace

void ArchiveWriter::reserve(size_t members, size_t symbols, size_t symbol_bytes) {
  members_.reserve(members);
  symbols_.reserve(symbols);
  symbol_member_.reserve(symbols);
  if (symbol_bytes > copy_size_ - copy_used_) {
    copies_.push_back(std::make_unique<char[]>(symbol_bytes));
    copy_used_ = 0;
    copy_size_ = symbol_bytes;
  }
}

void ArchiveWriter::add_member(std::string_view name, size_t size) {
  // Callers give all their members one name, so a name is looked at as a
  // view: the same view as the member before's, or a new one.
  const bool same = !names_.empty() && names_.back().data() == name.data() && names_.back().size() == name.size();
  if (!same) names_.push_back(name);
  members_.push_back({static_cast<uint32_t>(names_.size() - 1), static_cast<uint32_t>(size)});
}

char* ArchiveWriter::copy_room(size_t n) {
  if (copy_used_ + n > copy_size_) {
    copy_size_ = std::max<size_t>(n, 16 * 1024);
    copies_.push_back(std::make_unique<char[]>(copy_size_));
    copy_used_ = 0;
  }
  char* to = copies_.back().get() + copy_used_;
  copy_used_ += n;
  return to;
}

void ArchiveWriter::add_symbol(std::initializer_list<std::string_view> parts) {
  size_t n = 0;
  for (std::string_view p : parts) n += p.size();
  char* const copy = copy_room(n);
  char* to = copy;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    std::memcpy(to, p.data(), p.size());
    to += p.size();
  }
  add_symbol(std::string_view(), std::string_view(copy, n));
}

void ArchiveWriter::add_symbol(std::string_view head, std::string_view tail) {
  if (heads_.empty()) heads_.emplace_back();
  // Mostly the head of the symbol before, or of the one before that.
  uint32_t h = 0;
  auto same = [&](uint32_t k) { return heads_[k].data() == head.data() && heads_[k].size() == head.size(); };
  if (head.empty()) {
    h = 0;
  } else if (!symbols_.empty() && same(symbols_.back().head)) {
    h = symbols_.back().head;
  } else if (symbols_.size() > 1 && same(symbols_[symbols_.size() - 2].head)) {
    h = symbols_[symbols_.size() - 2].head;
  } else {
    while (h < heads_.size() && heads_[h] != head) ++h;
    if (h == heads_.size()) heads_.push_back(head);
  }
  symbols_.push_back({tail.data(), static_cast<uint32_t>(tail.size()), h});
  symbol_member_.push_back(static_cast<uint32_t>(members_.size() - 1));
  symbol_bytes_ += head.size() + tail.size() + 1;
}

std::string ArchiveWriter::symbol(size_t k) const {
  const Symbol& s = symbols_[k];
  std::string name(head_of(s));
  name += tail_of(s);
  return name;
}

bool ArchiveWriter::symbol_before(uint32_t a, uint32_t b) const {
  const Symbol &x = symbols_[a], &y = symbols_[b];
  const int c = compare_joined(head_of(x), tail_of(x), head_of(y), tail_of(y));
  return c != 0 ? c < 0 : a < b;
}

void ArchiveWriter::set_sorted_lists(std::vector<std::vector<uint32_t>> lists) {
  sorted_lists_ = std::move(lists);
}

void ArchiveWriter::write(const std::function<void(size_t, Bytes*)>& member_bytes,
                          Bytes* out) const {
  // Long names, each once, NUL-terminated.
  std::string long_names;
  std::unordered_map<std::string_view, uint32_t> long_at;
  std::vector<uint32_t> name_at(names_.size(), kShortNameMark);  // per name
  for (size_t n = 0; n < names_.size(); ++n) {
    const std::string_view name = names_[n];
    if (!needs_long_name(name)) continue;
    auto it = long_at.find(name);
    if (it == long_at.end()) {
      it = long_at.emplace(name, static_cast<uint32_t>(long_names.size())).first;
      long_names += name;
      long_names.push_back('\0');
    }
    name_at[n] = it->second;
  }

  const size_t symbol_count = symbols_.size();
  const size_t names_size = symbol_bytes_;
  size_t first_size = 4 + 4 * symbol_count + names_size;
  size_t second_size = 4 + 4 * members_.size() + 4 + 2 * symbol_count + names_size;

  size_t offset = 8 + kHeaderSize + padded(first_size) + kHeaderSize + padded(second_size);
  if (!long_names.empty()) offset += kHeaderSize + padded(long_names.size());
  std::vector<uint32_t> member_at;
  member_at.reserve(members_.size());
  for (const Member& m : members_) {
    member_at.push_back(static_cast<uint32_t>(offset));
    offset += kHeaderSize + padded(m.size);
  }

  out->append("!<arch>\n");

  header(out, "/", "", kShortNameMark, first_size);
  out->u32_be(static_cast<uint32_t>(symbol_count));
  put_numbers(out, symbol_count, 4, [&](char* to, size_t k) { store_u32_be(to, member_at[symbol_member_[k]]); });
  for (uint32_t k = 0; k < symbol_count; ++k) put_symbol(k, out);
  pad(out);

  // Sorted by name, each with the 1-based index of its member. Ties (two
  // members defining one name) keep member order, which is symbol order.
  std::vector<uint32_t> sorted;
  if (sorted_lists_.empty()) {
    sorted = sorted_order_joined(symbol_count, [this](size_t k) {
      return std::make_pair(head_of(symbols_[k]), tail_of(symbols_[k]));
    });
  } else {
    sorted = merged_order_by([this](uint32_t a, uint32_t b) { return symbol_before(a, b); }, sorted_lists_);
  }
  header(out, "/", "", kShortNameMark, second_size);
  out->u32(static_cast<uint32_t>(members_.size()));
  put_numbers(out, member_at.size(), 4, [&](char* to, size_t m) { store_u32(to, member_at[m]); });
  out->u32(static_cast<uint32_t>(symbol_count));
  put_numbers(out, sorted.size(), 2,
              [&](char* to, size_t j) { store_u16(to, static_cast<uint16_t>(symbol_member_[sorted[j]] + 1)); });
  for (uint32_t k : sorted) put_symbol(k, out);
  pad(out);

  if (!long_names.empty()) {
    header(out, "//", "", kShortNameMark, long_names.size());
    out->append(long_names);
    pad(out);
  }

  // Members mostly share their name, and so their header but for its size.
  char buf[kHeaderSize];
  for (size_t i = 0; i < members_.size(); ++i) {
    const uint32_t n = members_[i].name;
    if (i == 0 || n != members_[i - 1].name) header_without_size(buf, names_[n], "/", name_at[n]);
    set_size(buf, members_[i].size);
    out->append(buf, kHeaderSize);
    member_bytes(i, out);
    pad(out);
  }
}

}  // namespace librarian
