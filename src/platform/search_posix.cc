// The path search on POSIX, with Windows semantics: SearchPathA (the default
// search path of the program's own directory and PATH, a program found only
// under its exact name and executable, any other name under any ASCII case,
// a full path formed by the text alone) and GetFileAttributesA.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix_common.h"
#include "platform/win32.h"

using posix::host_path;

namespace {

std::string current_directory() {
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

std::string program_directory() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buf.size()) {
      std::string exe(buf.data(), static_cast<size_t>(n));
      size_t slash = exe.find_last_of('/');
      return slash == std::string::npos ? std::string() : exe.substr(0, slash == 0 ? 1 : slash);
    }
    buf.resize(buf.size() * 2);
  }
}

// Makes `path` absolute and removes "." and ".." components and repeated
// separators, by the text alone, as Windows forms a full path.
std::string full_path_of(const std::string& path) {
  std::string absolute = (!path.empty() && path[0] == '/') ? path : current_directory() + "/" + path;
  // Built a component at a time, each as "/name"; ".." takes the last one
  // back off, and there is none to take above the root.
  std::string out;
  out.reserve(absolute.size());
  size_t i = 0;
  while (i <= absolute.size()) {
    size_t j = absolute.find('/', i);
    if (j == std::string::npos) j = absolute.size();
    const size_t length = j - i;
    if (length == 2 && absolute.compare(i, 2, "..") == 0) {
      const size_t last = out.rfind('/');
      out.resize(last == std::string::npos ? 0 : last);
    } else if (length != 0 && !(length == 1 && absolute[i] == '.')) {
      out += '/';
      out.append(absolute, i, length);
    }
    i = j + 1;
  }
  return out.empty() ? "/" : out;
}

// The non-empty entries of a list, split at any of `separators`.
std::vector<std::string> split_list(const char* list, const char* separators) {
  std::vector<std::string> dirs;
  std::string current;
  for (const char* p = list;; ++p) {
    if (*p == '\0' || std::strchr(separators, *p) != nullptr) {
      if (!current.empty()) dirs.push_back(current);
      current.clear();
      if (*p == '\0') break;
    } else {
      current += *p;
    }
  }
  return dirs;
}

// The program's own directory, then each directory of PATH. For programs
// only the absolute directories of PATH: a relative one (".", "bin") would
// take what the current directory holds, and a folder of untrusted DLLs may
// hold a LINK.
std::vector<std::string> default_search_path(bool for_programs) {
  std::vector<std::string> dirs;
  std::string own = program_directory();
  if (!own.empty()) dirs.push_back(own);
  if (const char* path = getenv("PATH")) {
    for (auto& d : split_list(path, ":")) {
      if (!for_programs || d[0] == '/') dirs.push_back(d);
    }
  }
  return dirs;
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The entry of `path`'s directory whose name equals its last component
// without regard to ASCII case, as a Windows file system finds it.
bool find_ignoring_case(const std::string& path, std::string* found) {
  size_t slash = path.find_last_of('/');
  std::string dir = path.substr(0, slash == 0 ? 1 : slash);
  std::string name = path.substr(slash + 1);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool hit = false;
  while (dirent* e = readdir(d)) {
    if (posix::equal_ignoring_case(e->d_name, name)) {
      *found = (dir == "/" ? "" : dir) + "/" + e->d_name;
      hit = exists(*found);
      if (hit) break;
    }
  }
  closedir(d);
  return hit;
}

// Finds `name` in one directory. Programs (the extension ".exe") are found
// under their exact name, with or without the extension, and must be
// executable files; DLLs and directories are found under any case.
bool find_in(const std::string& dir, const std::string& name, const char* extension,
             bool want_program, std::string* found) {
  // Whether the extension is added depends on the name as given ("." and
  // ".." hold a dot), not on the full path formed from it.
  size_t slash = name.find_last_of('/');
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  bool add_extension = extension != nullptr && last.find('.') == std::string::npos;
  // The extension goes onto the name as typed, before the full path is
  // formed: "sub/" looks for sub/.dll, not for sub.dll.
  std::string typed = dir.empty() ? name : dir + "/" + name;
  std::string base = full_path_of(typed);
  std::string candidate = add_extension ? full_path_of(typed + extension) : base;
  if (want_program) {
    if (is_executable_file(base)) return *found = base, true;
    if (add_extension && is_executable_file(candidate)) return *found = candidate, true;
    return false;
  }
  if (exists(candidate)) return *found = candidate, true;
  return find_ignoring_case(candidate, found);
}

}  // namespace

DWORD SearchPathA(LPCSTR lpPath, LPCSTR lpFileName, LPCSTR lpExtension,
                  DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart) {
  std::string name = host_path(lpFileName);
  if (name.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  bool want_program = lpExtension != nullptr && posix::equal_ignoring_case(lpExtension, ".exe");
  std::vector<std::string> dirs;
  if (name[0] == '/') {
    dirs.push_back("");  // an absolute name is looked for where it says
  } else if (lpPath != nullptr) {
    dirs = split_list(host_path(lpPath).c_str(), ";:");
  } else {
    dirs = default_search_path(want_program);
  }
  std::string found;
  for (const auto& dir : dirs) {
    if (find_in(dir, name, lpExtension, want_program, &found)) {
      if (found.size() + 1 > nBufferLength) return static_cast<DWORD>(found.size() + 1);
      std::memcpy(lpBuffer, found.c_str(), found.size() + 1);
      if (lpFilePart) *lpFilePart = lpBuffer + found.find_last_of('/') + 1;
      return static_cast<DWORD>(found.size());
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return 0;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  std::string path = host_path(lpFileName);
  // The entry itself first; only a link needs a second look, at what it
  // leads to, which gives the directory bit and fails when it leads nowhere.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    posix::fail_with_errno(path);
    return INVALID_FILE_ATTRIBUTES;
  }
  const bool is_link = S_ISLNK(st.st_mode);
  if (is_link && stat(path.c_str(), &st) != 0) {
    posix::fail_with_errno(path);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if (is_link) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    attributes &= ~FILE_ATTRIBUTE_NORMAL;
  }
  return attributes;
}

