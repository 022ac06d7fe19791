// Output files on Windows: what stands at a name, exclusive creation that
// never follows a link, and replacement in one move.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/win32.h"

namespace platform {

Entry entry_at(const char* path) {
  Entry entry;
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return entry;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    entry.kind = EntryKind::kLink;
    return entry;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    entry.kind = EntryKind::kDirectory;
    return entry;
  }
  // No access asked for: only what the file is. A device name (CON, NUL)
  // opens as a character device.
  HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return entry;
  if (GetFileType(file) == FILE_TYPE_DISK) {
    entry.kind = EntryKind::kFile;
    entry.identity = identity_of(file);
  } else {
    entry.kind = EntryKind::kOther;
  }
  CloseHandle(file);
  return entry;
}

std::FILE* create_new_file(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    DeleteFileA(path);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "wb");
  if (f == nullptr) {
    _close(fd);
    DeleteFileA(path);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return f;
}

bool replace_file(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

// A file mapped here was opened sharing only reading, so no other process
// can write or shorten it while the view exists.
bool view_changed(const void*) { return false; }

std::FILE* divert_standard_output() {
  std::fflush(stdout);
  int saved = _dup(_fileno(stdout));
  if (saved < 0) return nullptr;
  std::FILE* stream = _fdopen(saved, "wb");
  if (stream == nullptr) {
    _close(saved);
    return nullptr;
  }
  if (_dup2(_fileno(stderr), _fileno(stdout)) != 0) {
    std::fclose(stream);
    return nullptr;
  }
  // A child started later takes its standard output from here.
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  return stream;
}

bool make_directories(const std::string& path) {
  for (size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && !is_path_separator(path[end])) continue;
    if (is_path_separator(path[end - 1]) || path[end - 1] == ':') continue;
    const std::string part = path.substr(0, end);
    if (CreateDirectoryA(part.c_str(), nullptr)) continue;
    DWORD code = GetLastError();
    DWORD attributes = GetFileAttributesA(part.c_str());
    if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
      continue;
    SetLastError(code == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : code);
    return false;
  }
  return true;
}

bool standard_output_is_console() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) == FILE_TYPE_CHAR;
}

}  // namespace platform
