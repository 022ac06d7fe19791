// What the POSIX layer shares: the last error (GetLastError, SetLastError),
// the Win32 code of an errno value, the host form of a path and the
// comparison of names without regard to ASCII case.
#include <sys/stat.h>

#include <cerrno>

#include "platform/posix_common.h"
#include "platform/win32.h"

namespace posix {

namespace {
DWORD last_error = ERROR_SUCCESS;

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parent_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

DWORD error_from_errno(int err, const std::string& path) {
  switch (err) {
    case ENOENT:
      return is_directory(parent_of(path)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    default:
      return static_cast<DWORD>(err);
  }
}

DWORD fail_with_errno(const std::string& path) {
  last_error = error_from_errno(errno, path);
  return last_error;
}

std::string host_path(const char* path) {
  std::string p = path;
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  return p;
}

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace posix

DWORD GetLastError() { return posix::last_error; }
void SetLastError(DWORD code) { posix::last_error = code; }
