// The floor for LINK: what making a library costs a program that does
// nothing but the file work LINK must do. It reads the .def whole, then
// writes a file of the .lib's size and one of the .exp's size, each to a
// temporary name beside its target and renamed into place, as LINK writes
// its outputs. The bytes are zeros: building them is the work LINK adds.
//
//   link_floor file.def out.lib LIB_BYTES out.exp EXP_BYTES
//
// It is a yardstick, not a tool. POSIX only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool read_whole(const char* path, std::string* text) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  if (ok) {
    text->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (ok && done < text->size()) {
      const ssize_t n = read(fd, &(*text)[done], text->size() - done);
      ok = n > 0;
      if (ok) done += static_cast<size_t>(n);
    }
  }
  close(fd);
  return ok;
}

// `size` zero bytes to a temporary beside `path`, renamed over it.
bool write_and_rename(const std::string& path, size_t size) {
  const std::string temporary = path + ".tmp";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<char> bytes(size);
  size_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    const ssize_t n = write(fd, bytes.data() + done, size - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = close(fd) == 0 && ok;
  return ok && rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: link_floor file.def out.lib LIB_BYTES out.exp EXP_BYTES\n");
    return 2;
  }
  std::string def;
  if (!read_whole(argv[1], &def)) {
    std::perror(argv[1]);
    return 1;
  }
  // LINK writes the .exp first, then the .lib.
  if (!write_and_rename(argv[4], std::strtoul(argv[5], nullptr, 10)) ||
      !write_and_rename(argv[2], std::strtoul(argv[3], nullptr, 10))) {
    std::perror("write");
    return 1;
  }
  return 0;
}
