// The floor for `vortane -e`: what printing the same export rows costs a
// program that does nothing else. For each file named it reads the DOS and
// NT headers and the section table with pread, then the export range (the
// export directory's data up to the end of its section) in one read, and
// prints the rows `vortane -e` prints, formatted by hand into one buffer.
// With --mmap it maps each file instead and reads the same bytes in place.
//
// It checks only what it must to stay inside what it read: a file it
// cannot follow is passed over in silence. It is a yardstick, not a tool.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::vector<char> out_buffer(1 << 20);
size_t out_used = 0;

void flush_out() {
  size_t done = 0;
  while (done < out_used) {
    const ssize_t n = write(1, out_buffer.data() + done, out_used - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  out_used = 0;
}

void put(const char* s, size_t n) {
  if (out_used + n > out_buffer.size()) flush_out();
  if (n > out_buffer.size()) {
    out_used = 0;
    (void)!write(1, s, n);
    return;
  }
  std::memcpy(out_buffer.data() + out_used, s, n);
  out_used += n;
}
void put(const char* s) { put(s, std::strlen(s)); }

void put_hex8(uint32_t v) {
  char b[8];
  for (int i = 7; i >= 0; --i, v >>= 4) b[i] = "0123456789abcdef"[v & 15];
  put(b, 8);
}

// At least `width` columns, right-aligned.
void put_dec(uint32_t v, int width) {
  char b[16];
  int n = 0;
  do {
    b[15 - n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n < width) b[15 - n++] = ' ';
  put(b + 16 - n, static_cast<size_t>(n));
}

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The bytes of one file that the listing needs, read one way or the other.
class Source {
 public:
  Source(int fd, uint64_t size, bool mapped) : fd_(fd), size_(size) {
    if (mapped && size > 0) {
      void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) map_ = static_cast<const uint8_t*>(p);
    }
    mapped_ = mapped;
  }
  ~Source() {
    if (map_) munmap(const_cast<uint8_t*>(map_), size_);
  }
  // `n` bytes at `offset`, or null when the file does not hold them.
  const uint8_t* read(uint64_t offset, size_t n, std::vector<uint8_t>* into) {
    if (offset > size_ || n > size_ - offset) return nullptr;
    if (mapped_) return map_ ? map_ + offset : nullptr;
    into->resize(n);
    if (pread(fd_, into->data(), n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) return nullptr;
    return into->data();
  }

 private:
  int fd_;
  uint64_t size_;
  bool mapped_ = false;
  const uint8_t* map_ = nullptr;
};

void list_open(int fd, const char* path, bool mapped) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  Source src(fd, static_cast<uint64_t>(st.st_size), mapped);
  std::vector<uint8_t> dos_buf, nt_buf, range_buf;
  const uint8_t* dos = src.read(0, 64, &dos_buf);
  if (!dos || u16(dos) != 0x5a4d) return;
  const uint32_t nt_at = u32(dos + 60);
  const uint8_t* nt = src.read(nt_at, 24, &nt_buf);
  if (!nt || u32(nt) != 0x4550) return;
  const uint16_t sections = u16(nt + 6), optional_size = u16(nt + 20);
  const size_t headers = 24 + optional_size + 40u * sections;
  nt = src.read(nt_at, headers, &nt_buf);
  if (!nt || optional_size < 2) return;
  const bool pe32plus = u16(nt + 24) == 0x20b;
  const size_t dir_at = 24 + (pe32plus ? 112 : 96);
  if (dir_at + 8 > 24u + optional_size) return;
  const uint32_t export_rva = u32(nt + dir_at);
  const uint8_t* table = nt + 24 + optional_size;
  const uint8_t* holder = nullptr;
  for (uint16_t i = 0; i < sections; ++i) {
    const uint8_t* s = table + 40u * i;
    if (export_rva >= u32(s + 12) && export_rva < u32(s + 12) + u32(s + 8)) holder = s;
  }
  if (!holder || export_rva == 0) return;
  const uint32_t va = u32(holder + 12), vsize = u32(holder + 8), raw = u32(holder + 20), raw_size = u32(holder + 16);
  const uint32_t section_end = va + vsize - 1;
  // The export range: from the directory to the end of the section's bytes.
  const uint64_t range_at = static_cast<uint64_t>(export_rva) - va + raw;
  const uint64_t range_end = static_cast<uint64_t>(raw) + std::min(raw_size, vsize);
  if (range_end <= range_at + 40) return;
  const uint8_t* r = src.read(range_at, range_end - range_at, &range_buf);
  if (!r) return;
  const size_t range_size = range_end - range_at;
  // The place of an RVA in what was read, or null outside it.
  auto at = [&](uint32_t rva, size_t n) -> const uint8_t* {
    if (rva < export_rva) return nullptr;
    const uint64_t off = static_cast<uint64_t>(rva) - export_rva;
    return off <= range_size && n <= range_size - off ? r + off : nullptr;
  };
  auto string_at = [&](uint32_t rva, size_t* n) -> const char* {
    const uint8_t* p = at(rva, 1);
    if (!p) return nullptr;
    const void* nul = std::memchr(p, 0, range_size - (p - r));
    if (!nul) return nullptr;
    *n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - p);
    return reinterpret_cast<const char*>(p);
  };
  const uint32_t base = u32(r + 16), functions = u32(r + 20), names = u32(r + 24);
  size_t dll_len = 0;
  const char* dll = string_at(u32(r + 12), &dll_len);
  const uint8_t* eat = at(u32(r + 28), 4ull * functions);
  const uint8_t* npt = at(u32(r + 32), 4ull * names);
  const uint8_t* ord = at(u32(r + 36), 2ull * names);

  put("\n   Processing:     ");
  put(path);
  put("\n\n   Original DLL Name:  ");
  if (dll) put(dll, dll_len);
  put("\n\n   # of functions: ");
  put_hex8(functions);
  put(" (");
  put_dec(functions, 0);
  put(".)\n   # of names:     ");
  put_hex8(names);
  put(" (");
  put_dec(names, 0);
  put(".)\n\n   Entry Pt   Ord  Name\n");
  for (uint32_t i = 0; names && npt && ord && eat && i < names; ++i) {
    const uint16_t k = u16(ord + 2 * i);
    if (k >= functions) continue;
    const uint32_t e = u32(eat + 4 * k);
    size_t name_len = 0;
    const char* name = string_at(u32(npt + 4 * i), &name_len);
    if (!name) continue;
    const bool forward = e >= export_rva && e <= section_end;
    put("   ");
    if (forward) {
      put("        ");
    } else {
      put_hex8(e);
    }
    put("  ");
    put_dec(k + base, 4);
    put("  ");
    put(name, name_len);
    size_t fwd_len = 0;
    const char* fwd = forward ? string_at(e, &fwd_len) : nullptr;
    if (fwd) {
      put("  Fwd to: ");
      put(fwd, fwd_len);
    }
    put("\n");
  }
  put("\n");
}

void list(const char* path, bool mapped) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return;
  list_open(fd, path, mapped);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  bool mapped = false;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--mmap") == 0) {
    mapped = true;
    first = 2;
  }
  for (int i = first; i < argc; ++i) list(argv[i], mapped);
  flush_out();
  return 0;
}
