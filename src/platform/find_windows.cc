// The directory enumeration on Windows, in the order of every other host:
// the system's enumeration (its wildcard rules, short names included) is
// read whole when it is opened, then handed out with "." and ".." first and
// every other entry sorted by its upper-cased bytes, as the POSIX layer
// (find_posix.cc) orders them. File systems that keep no order of their own
// (FAT, exFAT, network shares) so give the same listing as NTFS and Linux.
// The enumerations open are kept in a set: a find handle closed already, or
// none of ours, is refused with ERROR_INVALID_HANDLE and never read through.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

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

// An open enumeration: every entry the system found, in the order handed out.
struct FindObject {
  struct Entry {
    std::string name;
    std::string short_name;
    DWORD attributes;
    FILETIME created, accessed, written;
    DWORD size_high, size_low;
  };
  std::vector<Entry> entries;
  size_t next = 0;                       // the entry handed out next
  DWORD end_code = ERROR_NO_MORE_FILES;  // what the end of the list reports
};

namespace win {

namespace {

using FoundEntry = FindObject::Entry;

std::set<const FindObject*>& open_finds() {
  static std::set<const FindObject*> open;
  return open;
}

FindHandle invalid_find() { return reinterpret_cast<FindHandle>(INVALID_HANDLE_VALUE); }

unsigned char upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

bool is_dot_name(const std::string& name) { return name == "." || name == ".."; }

// "." and ".." first; then by upper-cased bytes, a shorter name before the
// longer one it begins; names equal but for case by their bytes.
bool name_before(const FoundEntry& a, const FoundEntry& b) {
  bool a_dots = is_dot_name(a.name), b_dots = is_dot_name(b.name);
  if (a_dots != b_dots) return a_dots;
  if (a_dots) return a.name.size() < b.name.size();
  size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = upper(static_cast<unsigned char>(a.name[i]));
    unsigned char y = upper(static_cast<unsigned char>(b.name[i]));
    if (x != y) return x < y;
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

// Keeps one entry of the system's enumeration; false when its name cannot
// be written in the ANSI code page.
bool keep(const WIN32_FIND_DATAW& data, std::vector<FoundEntry>* entries) {
  FoundEntry e;
  if (!to_ansi(data.cFileName, &e.name)) return false;
  if (!to_ansi(data.cAlternateFileName, &e.short_name)) e.short_name.clear();
  e.attributes = data.dwFileAttributes;
  e.created = data.ftCreationTime;
  e.accessed = data.ftLastAccessTime;
  e.written = data.ftLastWriteTime;
  e.size_high = data.nFileSizeHigh;
  e.size_low = data.nFileSizeLow;
  entries->push_back(std::move(e));
  return true;
}

// Hands out the next entry, or reports the end of the list (or a name too
// long for the find data: never cut, the enumeration ends with an error).
BOOL deliver_next(FindObject* find, WIN32_FIND_DATAA* data) {
  if (find->next < find->entries.size()) {
    const FoundEntry& e = find->entries[find->next];
    if (e.name.size() < sizeof data->cFileName) {
      std::memset(data, 0, sizeof *data);
      data->dwFileAttributes = e.attributes;
      data->ftCreationTime = e.created;
      data->ftLastAccessTime = e.accessed;
      data->ftLastWriteTime = e.written;
      data->nFileSizeHigh = e.size_high;
      data->nFileSizeLow = e.size_low;
      std::memcpy(data->cFileName, e.name.c_str(), e.name.size() + 1);
      if (e.short_name.size() < sizeof data->cAlternateFileName) {
        std::memcpy(data->cAlternateFileName, e.short_name.c_str(), e.short_name.size() + 1);
      }
      ++find->next;
      return TRUE;
    }
    find->next = find->entries.size();
    find->end_code = ERROR_FILENAME_EXCED_RANGE;
  }
  SetLastError(find->end_code);
  return FALSE;
}

FindObject* live(FindHandle handle) {
  return open_finds().count(handle) != 0 ? handle : nullptr;
}

}  // namespace

FindHandle find_first_file(LPCSTR pattern, WIN32_FIND_DATAA* data) {
  HANDLE system = INVALID_HANDLE_VALUE;
  try {
    std::wstring wide = wide_pattern(pattern);
    WIN32_FIND_DATAW found;
    system = FindFirstFileW(wide.c_str(), &found);
    if (system == INVALID_HANDLE_VALUE) return invalid_find();  // its error stands
    std::unique_ptr<FindObject> find(new FindObject);
    for (;;) {
      if (!keep(found, &find->entries)) {
        find->end_code = ERROR_FILENAME_EXCED_RANGE;
        break;
      }
      if (!FindNextFileW(system, &found)) {
        DWORD code = GetLastError();
        if (code != ERROR_NO_MORE_FILES) find->end_code = code;  // after the entries read
        break;
      }
    }
    FindClose(system);
    system = INVALID_HANDLE_VALUE;
    std::sort(find->entries.begin(), find->entries.end(), name_before);
    if (!deliver_next(find.get(), data)) return invalid_find();
    open_finds().insert(find.get());
    return find.release();
  } catch (const std::bad_alloc&) {
    if (system != INVALID_HANDLE_VALUE) FindClose(system);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return invalid_find();
  }
}

BOOL find_next_file(FindHandle handle, WIN32_FIND_DATAA* data) {
  FindObject* find = live(handle);
  if (find == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return deliver_next(find, data);
}

BOOL find_close(FindHandle handle) {
  if (open_finds().erase(handle) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete handle;
  return TRUE;
}

}  // namespace win
}  // namespace platform
