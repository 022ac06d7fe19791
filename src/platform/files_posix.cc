// The file calls on POSIX, with Windows semantics: CreateFileA (regular
// files only, for reading), GetFileSize, DeleteFileA, a file's identity
// (identity_of) and Sleep.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <new>
#include <utility>

#include "platform/posix_common.h"
#include "platform/posix_handles.h"
#include "platform/win32.h"

using posix::host_path;

HANDLE CreateFileA(LPCSTR lpFileName, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
  std::string path = host_path(lpFileName);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    posix::fail_with_errno(path);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    posix::fail_with_errno(path);
    close(fd);
    return INVALID_HANDLE_VALUE;
  }
  if (!S_ISREG(st.st_mode)) {
    // Windows opens no directory, device or pipe as a file here.
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  auto descriptor = posix::hold(fd);
  if (descriptor == nullptr) return INVALID_HANDLE_VALUE;
  posix::FileObject* file = posix::new_handle<posix::FileObject>(std::move(descriptor), st);
  if (file == nullptr) return INVALID_HANDLE_VALUE;
  return file;
}

DWORD GetFileSize(HANDLE hFile, DWORD* lpFileSizeHigh) {
  auto* file = posix::open_as<posix::FileObject>(hFile);
  struct stat st;
  if (file == nullptr || fstat(file->fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL DeleteFileA(LPCSTR lpFileName) {
  std::string path = host_path(lpFileName);
  if (unlink(path.c_str()) != 0) {
    posix::fail_with_errno(path);
    return FALSE;
  }
  return TRUE;
}

void Sleep(DWORD dwMilliseconds) {
  struct timespec ts;
  ts.tv_sec = dwMilliseconds / 1000;
  ts.tv_nsec = static_cast<long>(dwMilliseconds % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

namespace platform {

namespace {

FileIdentity identity_from(const struct stat& st) {
  FileIdentity id;
  id.volume = static_cast<uint64_t>(st.st_dev);
  id.index = static_cast<uint64_t>(st.st_ino);
  id.known = true;
  id.size = static_cast<uint64_t>(st.st_size);
  id.write_time = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                  static_cast<uint64_t>(st.st_mtim.tv_nsec);
  return id;
}

}  // namespace

// What the open found: the handle stands for that file, and the size and
// last write it had then are those of the version opened.
FileIdentity identity_of(HANDLE file) {
  auto* open = posix::open_as<posix::FileObject>(file);
  if (open == nullptr) return FileIdentity();
  return identity_from(open->at_open);
}

FileIdentity identity_of(const char* path) {
  struct stat st;
  if (stat(host_path(path).c_str(), &st) != 0) return FileIdentity();
  return identity_from(st);
}

}  // namespace platform
