// Output files on POSIX: what stands at a name, exclusive creation that
// never follows a link, and replacement by rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/posix_common.h"
#include "platform/win32.h"

namespace platform {

// lstat does not follow links, so a symbolic link is reported as kLink even when it leads to a
// file. Only regular files get a device and inode identity. When lstat fails, the Entry is
// returned as it was constructed.
Entry entry_at(const char* path) {
  Entry entry;
  struct stat st;
  if (lstat(posix::host_path(path).c_str(), &st) != 0) return entry;
  if (S_ISREG(st.st_mode)) {
    entry.kind = EntryKind::kFile;
    entry.identity.volume = static_cast<uint64_t>(st.st_dev);
    entry.identity.index = static_cast<uint64_t>(st.st_ino);
    entry.identity.known = true;
  } else if (S_ISLNK(st.st_mode)) {
    entry.kind = EntryKind::kLink;
  } else if (S_ISDIR(st.st_mode)) {
    entry.kind = EntryKind::kDirectory;
  } else {
    entry.kind = EntryKind::kOther;
  }
  return entry;
}

std::FILE* create_new_file(const char* path) {
  const std::string p = posix::host_path(path);
  // O_EXCL fails on anything at the name, a dangling link included.
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    posix::fail_with_errno(p);
    return nullptr;
  }
  std::FILE* f = fdopen(fd, "wb");
  // The error is recorded from errno before close and unlink can change it. The file just created
  // is then removed, so no empty file is left behind.
  if (f == nullptr) {
    posix::fail_with_errno(p);
    close(fd);
    unlink(p.c_str());
  }
  return f;
}

bool replace_file(const char* from, const char* to) {
  const std::string target = posix::host_path(to);
  // rename replaces an existing target in one step. A failure is reported against the target path.
  if (rename(posix::host_path(from).c_str(), target.c_str()) == 0) return true;
  posix::fail_with_errno(target);
  return false;
}

bool standard_output_is_console() { return isatty(STDOUT_FILENO) == 1; }

// stdout is flushed first, so text already buffered reaches the original destination. That
// destination is kept on a close-on-exec descriptor numbered 3 or higher. After that, descriptor 1
// writes to stderr.
std::FILE* divert_standard_output() {
  std::fflush(stdout);
  int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0) return nullptr;
  std::FILE* stream = fdopen(saved, "w");
  if (stream == nullptr) {
    close(saved);
    return nullptr;
  }
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

bool make_directories(const std::string& path) {
  const std::string p = posix::host_path(path.c_str());
  // Each prefix ending just before a '/' or at the string's end is created in turn. A prefix
  // ending in '/' is skipped, which covers the root and repeated separators. For "/a//b" only "/a"
  // and "/a//b" are made.
  for (size_t end = 1; end <= p.size(); ++end) {
    if (end < p.size() && p[end] != '/') continue;
    if (p[end - 1] == '/') continue;
    const std::string part = p.substr(0, end);
    if (mkdir(part.c_str(), 0777) == 0) continue;
    int err = errno;
    struct stat st;
    // stat follows links, so a link to a directory counts as present. Anything else already at the
    // name fails with ENOTDIR.
    if (err == EEXIST && stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    errno = err == EEXIST ? ENOTDIR : err;
    posix::fail_with_errno(part);
    return false;
  }
  return true;
}

}  // namespace platform
