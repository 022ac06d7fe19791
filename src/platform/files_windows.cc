// The path-taking file calls on Windows: the name is taken in the ANSI code
// page (UTF-8 by the manifest) and handed to the wide call, in its "\\?\"
// form when its full form is too long for the system's own path rules, so a
// file in a deep tree opens wherever it can be enumerated.
#include <string>

#include "platform/win32.h"
#include "platform/windows_common.h"

// Here the names are the system's own calls again, not our wrappers.
#undef FindFirstFileA
#undef FindNextFileA
#undef FindClose
#undef GetFileAttributesA
#undef CreateFileA
#undef DeleteFileA

namespace platform {
namespace win {

std::wstring to_wide(const char* text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], n);
  wide.resize(static_cast<size_t>(n) - 1);
  return wide;
}

bool to_ansi(const wchar_t* text, std::string* out) {
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out->assign(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, &(*out)[0], n, nullptr, nullptr);
  out->resize(static_cast<size_t>(n) - 1);
  return true;
}

namespace {

bool starts_with(const std::wstring& s, const wchar_t* prefix) {
  return s.compare(0, std::char_traits<wchar_t>::length(prefix), prefix) == 0;
}

// The full form of `path` as the system forms it ('/' becomes '\\', "." and
// ".." resolved, the current directory put in front); empty on failure.
std::wstring full_form(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  while (n > 0) {
    std::wstring full(n, L'\0');
    DWORD m = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    if (m < n) {
      full.resize(m);
      return full;
    }
    n = m;  // the directory changed in between: try with the new size
  }
  return std::wstring();
}

// The "\\?\" form of a full path, which no length limit applies to.
std::wstring unlimited(const std::wstring& full) {
  if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\")) return full;
  if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// A path whose full form is shorter than this goes to the system as given.
constexpr size_t kShortPath = MAX_PATH - 12;

}  // namespace

std::wstring wide_path(const char* path) {
  std::wstring wide = to_wide(path);
  if (wide.empty() || starts_with(wide, L"\\\\?\\")) return wide;
  std::wstring full = full_form(wide);
  if (full.size() < kShortPath) return wide;
  return unlimited(full);
}

std::wstring wide_pattern(const char* pattern) {
  std::wstring wide = to_wide(pattern);
  if (wide.empty() || starts_with(wide, L"\\\\?\\")) return wide;
  std::wstring full = full_form(wide);
  if (full.size() < kShortPath) return wide;
  // The directory's full form, and the last component exactly as typed:
  // the full form would drop a trailing '.' that the wildcard rules read.
  size_t cut = wide.find_last_of(L"\\/:");
  if (cut == std::wstring::npos) return unlimited(full);
  std::wstring directory = full_form(wide.substr(0, cut + 1));
  if (directory.empty()) return wide;
  if (directory.back() != L'\\') directory += L'\\';
  return unlimited(directory + wide.substr(cut + 1));
}

DWORD get_file_attributes(LPCSTR path) { return GetFileAttributesW(wide_path(path).c_str()); }

HANDLE create_file(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file) {
  return CreateFileW(wide_path(path).c_str(), access, share, security, disposition, flags,
                     template_file);
}

BOOL delete_file(LPCSTR path) { return DeleteFileW(wide_path(path).c_str()); }

}  // namespace win
}  // namespace platform
