// The Win32 subset the tool calls. On Windows this is the real API; on every
// other host it is our own implementation with Windows semantics (the
// *_posix.cc files of this folder). Nothing outside src/platform/ includes an
// OS header: everything else reaches the host through this file.
#ifndef VORTANE_PLATFORM_WIN32_H
#define VORTANE_PLATFORM_WIN32_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What FindFirstFileA returns and FindNextFileA and FindClose take, on every
// host: an open enumeration of our own (find_posix.cc, find_windows.cc). It
// is no HANDLE: the compiler refuses it where a file or a mapping is wanted
// (on Windows, where HANDLE is void*, only the calls that take a find handle
// refuse a HANDLE), and it compares with INVALID_HANDLE_VALUE.
namespace platform {
struct FindObject;
typedef FindObject* FindHandle;
}  // namespace platform

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The file calls below reach the system through wrappers of ours (files_windows.cc,
// find_windows.cc), the same calls for the tool as elsewhere:
//  - a path of any length works: one whose full form reaches MAX_PATH is
//    handed to the system in its "\\?\" form;
//  - the directory enumeration hands out its entries in name order ("." and
//    ".." first, then by upper-cased bytes), the order of every other host,
//    whatever order the file system keeps.
// Names are in the ANSI code page, UTF-8 by the programs' manifest.
namespace platform {
namespace win {
FindHandle find_first_file(LPCSTR pattern, WIN32_FIND_DATAA* data);
BOOL find_next_file(FindHandle find, WIN32_FIND_DATAA* data);
BOOL find_close(FindHandle find);
DWORD get_file_attributes(LPCSTR path);
HANDLE create_file(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file);
BOOL delete_file(LPCSTR path);
}  // namespace win
}  // namespace platform
#define FindFirstFileA ::platform::win::find_first_file
#define FindNextFileA ::platform::win::find_next_file
#define FindClose ::platform::win::find_close
#define GetFileAttributesA ::platform::win::get_file_attributes
#define CreateFileA ::platform::win::create_file
#define DeleteFileA ::platform::win::delete_file

#else  // our own layer

// A HANDLE is an open file or a file mapping (posix_handles.h): a pointer
// of its own type, which no find handle converts to.
namespace platform {
struct KernelObject;
}  // namespace platform

typedef uint32_t DWORD;
typedef int BOOL;
typedef platform::KernelObject* HANDLE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;

#define TRUE 1
#define FALSE 0

namespace platform {
// What INVALID_HANDLE_VALUE is: the failure of CreateFileA and of
// FindFirstFileA alike, as either kind of handle.
struct InvalidHandleValue {
  operator HANDLE() const { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
  operator FindHandle() const { return reinterpret_cast<FindHandle>(static_cast<intptr_t>(-1)); }
};
}  // namespace platform
#define INVALID_HANDLE_VALUE (::platform::InvalidHandleValue())

constexpr DWORD MAX_PATH = 260;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD FILE_SHARE_READ = 0x01;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD FILE_MAP_READ = 0x04;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_FILE_INVALID = 1006;

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  char cFileName[MAX_PATH];
  char cAlternateFileName[14];
};

// The file search. With `lpPath` null, the default search path: the
// program's own directory, then each directory of PATH. Otherwise the
// directories listed, separated by ';' (or ':'). `lpExtension` is added when
// the last component of the name holds no '.'. Returns the length of the full
// path written to `lpBuffer` (without terminator), the size needed (with
// terminator) when `nBufferLength` is too small, or 0 when nothing is found.
DWORD SearchPathA(LPCSTR lpPath, LPCSTR lpFileName, LPCSTR lpExtension,
                  DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart);

DWORD GetFileAttributesA(LPCSTR lpFileName);

platform::FindHandle FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATAA* lpFindFileData);
BOOL FindNextFileA(platform::FindHandle hFindFile, WIN32_FIND_DATAA* lpFindFileData);
BOOL FindClose(platform::FindHandle hFindFile);

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   void* lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
DWORD GetFileSize(HANDLE hFile, DWORD* lpFileSizeHigh);
HANDLE CreateFileMappingA(HANDLE hFile, void* lpAttributes, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow,
                          LPCSTR lpName);
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                     DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                     size_t dwNumberOfBytesToMap);
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);
// Closes a file or a mapping; a handle closed already, or none of ours,
// fails with ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE hObject);

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

BOOL DeleteFileA(LPCSTR lpFileName);
void Sleep(DWORD dwMilliseconds);

#endif  // _WIN32

// What the tool needs beyond the Win32 names, the same on every host.
namespace platform {

// The separator the tool puts into paths it composes itself.
#ifdef _WIN32
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// True for the characters that separate path components in what the user
// types: '\\' and '/' on every host.
inline bool is_path_separator(char c) { return c == '\\' || c == '/'; }

// True when an argument names a switch: '-' on every host, '/' on Windows
// only (elsewhere '/' begins an absolute path).
inline bool is_switch_prefix(char c) {
#ifdef _WIN32
  return c == '-' || c == '/';
#else
  return c == '-';
#endif
}

// SearchPathA into a string that grows as needed: the full path and the
// position of its file-name part. False when nothing is found.
bool search_path(const char* path_list, const char* file_name,
                 const char* extension, std::string* full_path,
                 size_t* file_part);

// The program `name` (".exe" added where it has no extension) as the tool
// starts it: beside the tool's own program, then in each directory of PATH
// that is an absolute path; never in the current directory unless that is
// one of them. Its full path in *full_path; false when it is in none.
bool find_program(const char* name, std::string* full_path);

// What tells two names of one file from two files: the volume and the file's
// number on it. `known` is false when the file could not be looked at.
// Beside it, what tells one version of the file from the next: its size and
// the time of its last write (a file rewritten in place keeps its number).
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool known = false;
  uint64_t size = 0;
  uint64_t write_time = 0;  // in the system's own units
  bool operator==(const FileIdentity& o) const {
    return known && o.known && volume == o.volume && index == o.index;
  }
  // The same file, not written since.
  bool same_version(const FileIdentity& o) const {
    return *this == o && size == o.size && write_time == o.write_time;
  }
};
FileIdentity identity_of(HANDLE file);
FileIdentity identity_of(const char* path);

// What stands at a path; a link there is not followed.
enum class EntryKind {
  kNone,       // nothing (or nothing that can be looked at)
  kFile,       // a regular file
  kLink,       // a symbolic link or other reparse point, whatever it leads to
  kDirectory,
  kOther,      // a pipe, a device or a socket
};
struct Entry {
  EntryKind kind = EntryKind::kNone;
  FileIdentity identity;  // of a regular file
};
Entry entry_at(const char* path);

// True when standard output is a console or terminal, where output is
// shown line by line; false for a file or a pipe.
bool standard_output_is_console();

// Gives the standard output the process was started with a stream of its
// own, which is returned, and sends everything written to standard output
// from then on (a child's output included) to standard error. nullptr when
// it cannot, with nothing changed.
std::FILE* divert_standard_output();

// Makes the directory `path` and every directory above it that is missing.
// False, with the system error in GetLastError, when one cannot be made or
// something else than a directory stands at one of the names.
bool make_directories(const std::string& path);

// Creates `path` as a new, empty file open for writing in binary mode. It
// fails when anything already stands there, a link included, which is
// never followed. nullptr on failure, with the system error in GetLastError.
std::FILE* create_new_file(const char* path);

// Puts the file `from` into the place of `to` in one step, replacing what
// stands there: a file, or a link, which is replaced and not followed.
// False with the system error in GetLastError when it cannot.
bool replace_file(const char* from, const char* to);

// True when the file under the view that MapViewOfFile returned at `base`
// has shrunk while mapped, so that part of the view could no longer be
// read: those bytes now read as zeros. Where a mapped file cannot change
// (Windows keeps writers out), always false.
bool view_changed(const void* base);

// The argument as a Windows command line writes it: as it stands when it
// holds no space, tab or double quote, else between double quotes with
// inner quotes (and the backslashes before them) escaped, so that the
// command line parses back to the same argument.
std::string quote_argument(const std::string& argument);

// Starts `program` directly (no command interpreter) with `arguments`, of
// which the first is the name the program is shown under, and waits for it
// to end. With `discard_output` its standard output and standard error go
// to the null device; otherwise both go to our standard output. True when
// it ran, with its exit status in *exit_status; false when it could not be
// started, with the system error code in *exit_status.
bool run_program(const std::string& program, const std::vector<std::string>& arguments,
                 bool discard_output, DWORD* exit_status);

}  // namespace platform

#endif  // VORTANE_PLATFORM_WIN32_H
