// A growing byte buffer with the little- and big-endian stores that COFF
// objects and archives need. Bytes are kept in a std::string; a buffer made
// for a file hands its bytes on to the file whenever it has gathered a
// chunk (a quarter megabyte: few writes, and a buffer that stays in the
// cache), so a large output never stands whole in memory.
#ifndef LINK_BYTES_H
#define LINK_BYTES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace librarian {

// Little-endian stores into a record made in place, which is then appended
// whole: one append per record rather than one per field.
inline void store_u16(char* to, uint16_t v) {
  to[0] = static_cast<char>(v);
  to[1] = static_cast<char>(v >> 8);
}
inline void store_u32(char* to, uint32_t v) {
  store_u16(to, static_cast<uint16_t>(v));
  store_u16(to + 2, static_cast<uint16_t>(v >> 16));
}
inline void store_u32_be(char* to, uint32_t v) {
  to[0] = static_cast<char>(v >> 24);
  to[1] = static_cast<char>(v >> 16);
  to[2] = static_cast<char>(v >> 8);
  to[3] = static_cast<char>(v);
}

class Bytes {
 public:
  Bytes() = default;
  // Bytes that go on to `file`; flush() writes out the last of them. They
  // are gathered in `buffer`, whose bytes are overwritten: the buffer of an
  // earlier file's Bytes (release()) spares touching new memory. A new
  // buffer is a page, and grows to a chunk's size once a file needs more.
  explicit Bytes(std::FILE* file, std::string buffer = std::string()) : data_(std::move(buffer)), file_(file) {
    if (data_.empty()) data_.resize(4096);
  }
  // The buffer, for another Bytes; this one is left empty.
  std::string release() {
    used_ = 0;
    return std::move(data_);
  }

  void u8(uint8_t v) {
    const char b = static_cast<char>(v);
    append(&b, 1);
  }
  void u16(uint16_t v) {
    const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    append(b, 2);
  }
  void u32(uint32_t v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    append(b, 4);
  }
  void u32_be(uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
    append(b, 4);
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void append(const char* p, size_t n) {
    // A block as large as a chunk goes to the file as it stands, after what
    // is buffered, rather than through the buffer.
    if (file_ && n >= kChunk) {
      flush();
      if (!failed_ && std::fwrite(p, 1, n, file_) != n) failed_ = true;
      written_ += n;
      return;
    }
    std::memcpy(room(n), p, n);
    used_ += n;
    spill();
  }
  // `s` and its terminating NUL.
  void cstr(std::string_view s) {
    char* to = room(s.size() + 1);
    std::memcpy(to, s.data(), s.size());
    to[s.size()] = '\0';
    used_ += s.size() + 1;
    spill();
  }
  // `n` bytes that `fill(to)` stores at `to`: one record of several parts
  // at the cost of one append.
  template <class Fill>
  void put(size_t n, const Fill& fill) {
    fill(room(n));
    used_ += n;
    spill();
  }
  // `head` then `tail` and a terminating NUL.
  void cstr(std::string_view head, std::string_view tail) {
    char* to = room(head.size() + tail.size() + 1);
    if (!head.empty()) std::memcpy(to, head.data(), head.size());
    if (!tail.empty()) std::memcpy(to + head.size(), tail.data(), tail.size());
    to[head.size() + tail.size()] = '\0';
    used_ += head.size() + tail.size() + 1;
    spill();
  }
  // `s` cut or padded with NULs to exactly `width` bytes.
  void fixed(std::string_view s, size_t width) {
    if (s.size() >= width) return append(s.data(), width);
    append(s.data(), s.size());
    zeros(width - s.size());
  }
  void zeros(size_t n) {
    std::memset(room(n), 0, n);
    used_ += n;
    spill();
  }
  void align(size_t to) {
    while (size() % to) u8(0);
  }
  void reserve(size_t n) {
    if (n > data_.size()) data_.resize(n);
  }
  // Every byte stored so far, including those already handed to the file.
  size_t size() const { return written_ + used_; }
  std::string take() {
    data_.resize(used_);
    used_ = 0;
    return std::move(data_);
  }

  // Writes what is still buffered to the file. False when any write failed.
  bool flush() {
    if (file_ && used_) {
      // After a failed write nothing more is tried, so errno tells of that one.
      if (!failed_ && std::fwrite(data_.data(), 1, used_, file_) != used_) failed_ = true;
      written_ += used_;
      used_ = 0;
    }
    return !failed_;
  }

 private:
  static constexpr size_t kChunk = 256 * 1024;

  // Where the next `n` bytes go.
  char* room(size_t n) {
    if (used_ + n > data_.size()) {
      data_.resize(std::max(file_ ? kChunk + kChunk / 4 : 2 * data_.size(), used_ + n));
    }
    return &data_[used_];
  }
  void spill() {
    if (file_ && used_ >= kChunk) flush();
  }

  std::string data_;  // the first `used_` bytes are stored ones
  size_t used_ = 0;
  std::FILE* file_ = nullptr;
  size_t written_ = 0;  // bytes already handed to the file
  bool failed_ = false;
};

// `count` numbers of `width` bytes each, number j stored at `to` by
// `store(to, j)`: a table of offsets or indices, put a block at a time
// rather than one append per number.
template <class Store>
void put_numbers(Bytes* out, size_t count, size_t width, const Store& store) {
  constexpr size_t kBlock = 1024;
  for (size_t first = 0; first < count; first += kBlock) {
    const size_t n = std::min(kBlock, count - first);
    out->put(n * width, [&](char* to) {
      for (size_t j = 0; j < n; ++j) store(to + j * width, first + j);
    });
  }
}

}  // namespace librarian

#endif  // LINK_BYTES_H
