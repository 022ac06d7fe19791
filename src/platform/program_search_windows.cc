// Where the tool finds the programs it starts, on Windows: beside its own
// program, then along the absolute directories of PATH. Unlike SearchPathA's
// default search, never the current directory (a folder of untrusted DLLs
// may hold a LINK.exe) and never the system folders.
#include <string>
#include <vector>

#include "platform/win32.h"
#include "platform/windows_common.h"

namespace platform {

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "C:\x" or "\\server\share\x"; not "x", "C:x" or "\x", which depend on the
// current directory or drive.
bool is_absolute(const std::wstring& dir) {
  if (dir.size() >= 3 && dir[1] == L':' && is_separator(dir[2])) return true;
  return dir.size() >= 2 && is_separator(dir[0]) && is_separator(dir[1]);
}

std::wstring own_directory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

// The directories of PATH, quotes around an entry removed, absolute only.
std::vector<std::wstring> absolute_path_entries() {
  std::vector<std::wstring> dirs;
  DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n == 0) return dirs;
  std::wstring path(n, L'\0');
  n = GetEnvironmentVariableW(L"PATH", &path[0], n);
  path.resize(n);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    if (is_absolute(dir)) dirs.push_back(dir);
    start = end + 1;
  }
  return dirs;
}

bool is_file(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool find_program(const char* name, std::string* full_path) {
  std::wstring file = win::to_wide(name);
  size_t last = file.find_last_of(L"\\/");
  if (file.find(L'.', last == std::wstring::npos ? 0 : last + 1) == std::wstring::npos) {
    file += L".exe";
  }
  std::vector<std::wstring> dirs;
  std::wstring own = own_directory();
  if (!own.empty()) dirs.push_back(own);
  for (auto& dir : absolute_path_entries()) dirs.push_back(dir);
  for (const auto& dir : dirs) {
    std::wstring candidate = dir;
    if (!is_separator(candidate.back())) candidate += L'\\';
    candidate += file;
    if (is_file(candidate) && win::to_ansi(candidate.c_str(), full_path)) return true;
  }
  return false;
}

}  // namespace platform
