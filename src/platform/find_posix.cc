// The directory enumeration (FindFirstFileA, FindNextFileA, FindClose) with
// Windows semantics on POSIX:
//  - the last component of the pattern is matched as Windows matches it:
//    '*' and '?' with the DOS rules of the Win32 layer ("*.*" matches every
//    name, with or without a dot; '?' matches no character before a '.' or at
//    the end of the name), ASCII letters without regard to case;
//  - "." and ".." come first, as NTFS returns them; every other entry follows
//    sorted by its upper-cased bytes, so the order never depends on the
//    file system's own order;
//  - a directory carries FILE_ATTRIBUTE_DIRECTORY; a symbolic link carries
//    FILE_ATTRIBUTE_REPARSE_POINT as well, and the directory bit when it
//    leads to a directory, as Windows marks directory symlinks and junctions.
//  - the type comes from the directory read itself where the host reports it
//    there; the host is asked (fstatat) only for a link, whether it leads to
//    a directory, or where the file system leaves the type unknown. The
//    size is filled only when the host was asked: the tool never reads it.
// The directory is read whole when the enumeration is opened, so an open
// enumeration holds no descriptor of the host. A find handle is looked up in
// the table of open handles (posix_handles.h) before it is used.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/posix_common.h"
#include "platform/posix_handles.h"
#include "platform/win32.h"

#ifdef NAME_MAX
static_assert(NAME_MAX < sizeof(WIN32_FIND_DATAA{}.cFileName),
              "every name the host allows fits into cFileName");
#endif

namespace posix {

namespace {

// One element of a translated pattern.
enum class Token { kLiteral, kStar, kDosStar, kDosQm, kDosDot };

struct Element {
  Token token;
  unsigned char c;  // kLiteral only, upper-cased
};

unsigned char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c; }

// The translation the Win32 layer makes before it hands a pattern to the
// file system: '?' is DOS_QM; '*' before '.' is DOS_STAR; '.' before '?' or
// '*', or at the end, is DOS_DOT.
std::vector<Element> translate(const std::string& pattern) {
  std::vector<Element> out;
  out.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    if (c == '?') {
      out.push_back({Token::kDosQm, 0});
    } else if (c == '*') {
      out.push_back({next == '.' ? Token::kDosStar : Token::kStar, 0});
    } else if (c == '.' && (next == '?' || next == '*' || next == '\0')) {
      out.push_back({Token::kDosDot, 0});
    } else {
      out.push_back({Token::kLiteral, upper(static_cast<unsigned char>(c))});
    }
  }
  return out;
}

// Adds `p` to `states` with every position that follows from it without
// taking a character, when the name stands at `i` (of `n`; `at` is the
// character there, or 0 at the end).
void add_state(const std::vector<Element>& expr, size_t p, bool at_end, unsigned char at,
               std::vector<char>* states) {
  while (p <= expr.size() && !(*states)[p]) {
    (*states)[p] = 1;
    if (p == expr.size()) return;
    Token t = expr[p].token;
    bool skips = t == Token::kStar || t == Token::kDosStar ||
                 (t == Token::kDosQm && (at_end || at == '.')) || (t == Token::kDosDot && at_end);
    if (!skips) return;
    ++p;
  }
}

// A pattern translated once, matched against every name of a directory.
// Before the full match, what the pattern fixes is checked alone: a pattern
// that matches every name ("*", "*.*") takes every name at once, and the
// literal characters a pattern begins or ends with must begin or end the
// name, one for one, for the name to match at all.
class WildcardMatcher {
 public:
  explicit WildcardMatcher(const std::string& pattern);
  bool matches(const std::string& name);

 private:
  bool full_match(const std::string& name);

  std::vector<Element> expr_;
  std::vector<char> states_, next_;
  bool matches_every_name_ = false;
  size_t literal_head_ = 0;  // how many elements at the start are literals
  size_t literal_tail_ = 0;  // and at the end (0 when all are)
};

WildcardMatcher::WildcardMatcher(const std::string& pattern)
    : expr_(translate(pattern)), states_(expr_.size() + 1), next_(expr_.size() + 1) {
  matches_every_name_ = pattern == "*.*" ||
                        (!expr_.empty() && std::all_of(expr_.begin(), expr_.end(), [](const Element& e) {
                           return e.token == Token::kStar;
                         }));
  while (literal_head_ < expr_.size() && expr_[literal_head_].token == Token::kLiteral) ++literal_head_;
  if (literal_head_ < expr_.size()) {
    while (expr_[expr_.size() - 1 - literal_tail_].token == Token::kLiteral) ++literal_tail_;
  }
}

}  // namespace

bool wildcard_match(const std::string& pattern, const std::string& name) {
  return WildcardMatcher(pattern).matches(name);
}

bool WildcardMatcher::matches(const std::string& name) {
  if (matches_every_name_) return true;
  // A literal takes exactly one character, and nothing comes before the
  // first element or after the last: the literals at either end stand for
  // the name's first and last characters.
  const size_t n = name.size();
  if (n < literal_head_ + literal_tail_) return false;
  for (size_t i = 0; i < literal_head_; ++i) {
    if (upper(static_cast<unsigned char>(name[i])) != expr_[i].c) return false;
  }
  for (size_t i = 1; i <= literal_tail_; ++i) {
    if (upper(static_cast<unsigned char>(name[n - i])) != expr_[expr_.size() - i].c) return false;
  }
  return full_match(name);
}

bool WildcardMatcher::full_match(const std::string& name) {
  const std::vector<Element>& expr = expr_;
  std::vector<char>& states = states_;
  std::vector<char>& next = next_;
  std::fill(states.begin(), states.end(), 0);
  size_t last_dot = name.rfind('.');
  size_t n = name.size();
  add_state(expr, 0, n == 0, n ? static_cast<unsigned char>(name[0]) : 0, &states);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool next_end = i + 1 == n;
    unsigned char next_c = next_end ? 0 : static_cast<unsigned char>(name[i + 1]);
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (size_t p = 0; p < expr.size(); ++p) {
      if (!states[p]) continue;
      const Element& e = expr[p];
      size_t to = SIZE_MAX;
      switch (e.token) {
        case Token::kStar:
          to = p;
          break;
        case Token::kDosStar:
          // Takes any character but the last '.' of the name.
          if (i != last_dot) to = p;
          break;
        case Token::kDosQm:
          if (c != '.') to = p + 1;
          break;
        case Token::kDosDot:
          if (c == '.') to = p + 1;
          break;
        case Token::kLiteral:
          if (upper(c) == e.c) to = p + 1;
          break;
      }
      if (to != SIZE_MAX) {
        add_state(expr, to, next_end, next_c, &next);
        any = true;
      }
    }
    if (!any) return false;
    states.swap(next);
  }
  return states[expr.size()] != 0;
}

bool name_before(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;  // the same byte, whatever its case
    unsigned char x = upper(static_cast<unsigned char>(a[i]));
    unsigned char y = upper(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;  // names equal but for case: a fixed order still
}

}  // namespace posix

namespace platform {

// An open enumeration: every entry found, in the order handed out.
struct FindObject {
  static constexpr posix::HandleKind kKind = posix::HandleKind::kFind;
  struct Entry {
    std::string name;
    DWORD attributes;
    uint64_t size;
  };
  std::vector<Entry> entries;
  size_t next = 0;                       // the entry FindNextFileA hands out next
  DWORD end_code = ERROR_NO_MORE_FILES;  // what the end of the list reports
};

}  // namespace platform

namespace {

using platform::FindObject;
using FoundEntry = FindObject::Entry;

bool is_dot_name(const std::string& name) { return name == "." || name == ".."; }

// Fills the entry's attributes and size from the host, seen from `dir_fd`.
void describe_by_stat(int dir_fd, FoundEntry* e) {
  e->attributes = FILE_ATTRIBUTE_NORMAL;
  e->size = 0;
  struct stat st;
  if (fstatat(dir_fd, e->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  bool is_link = S_ISLNK(st.st_mode);
  if (is_link) {
    struct stat target;
    if (fstatat(dir_fd, e->name.c_str(), &target, 0) == 0) st = target;
  }
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (is_link) a |= FILE_ATTRIBUTE_REPARSE_POINT;
  e->attributes = a ? a : FILE_ATTRIBUTE_NORMAL;
  e->size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
}

// Fills the entry's attributes from the type the directory read gave, and
// asks the host only where that is not enough: a link (whether it leads to
// a directory) or a type the file system does not report. The size is then
// known only where the host was asked; nothing the tool does reads it.
void describe(int dir_fd, unsigned char type, FoundEntry* e) {
#ifdef DT_UNKNOWN
  e->size = 0;
  switch (type) {
    case DT_DIR:
      e->attributes = FILE_ATTRIBUTE_DIRECTORY;
      return;
    case DT_REG:
    case DT_FIFO:
    case DT_CHR:
    case DT_BLK:
    case DT_SOCK:
      e->attributes = FILE_ATTRIBUTE_NORMAL;
      return;
    case DT_LNK: {
      e->attributes = FILE_ATTRIBUTE_REPARSE_POINT;
      struct stat target;
      if (fstatat(dir_fd, e->name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode)) {
        e->attributes |= FILE_ATTRIBUTE_DIRECTORY;
      }
      return;
    }
    default:
      break;
  }
#else
  (void)type;
#endif
  describe_by_stat(dir_fd, e);
}

// Copies entry `e` into the find data; false when its name does not fit.
bool deliver(const FoundEntry& e, WIN32_FIND_DATAA* data) {
  if (e.name.size() >= sizeof data->cFileName) return false;
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = e.attributes;
  data->nFileSizeHigh = static_cast<DWORD>(e.size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(e.size & 0xFFFFFFFFu);
  std::memcpy(data->cFileName, e.name.c_str(), e.name.size() + 1);
  return true;
}

// Hands out the handle's next entry, or reports the end of the list (or a
// name too long for the find data) through the last error.
BOOL deliver_next(FindObject* h, WIN32_FIND_DATAA* data) {
  if (h->next >= h->entries.size()) {
    SetLastError(h->end_code);
    return FALSE;
  }
  const FoundEntry& e = h->entries[h->next];
  if (!deliver(e, data)) {
    // Never cut a name: the enumeration ends here with an error.
    h->next = h->entries.size();
    h->end_code = ERROR_FILENAME_EXCED_RANGE;
    SetLastError(h->end_code);
    return FALSE;
  }
  ++h->next;
  return TRUE;
}

}  // namespace

platform::FindHandle FindFirstFileA(LPCSTR lpFileName, WIN32_FIND_DATAA* lpFindFileData) {
  try {
    std::string path = posix::host_path(lpFileName);
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string mask = slash == std::string::npos ? path : path.substr(slash + 1);
    if (mask.empty()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }

    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
      int err = errno;
      SetLastError(err == ENOENT || err == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                   : posix::error_from_errno(err, dir));
      return INVALID_HANDLE_VALUE;
    }
    std::unique_ptr<FindObject> h;
    std::vector<FoundEntry> dots;
    try {
      h.reset(new FindObject);
      posix::WildcardMatcher matcher(mask);
      std::string name;
      errno = 0;
      while (dirent* e = readdir(d)) {
        name.assign(e->d_name);
        if (matcher.matches(name)) {
          FoundEntry found{name, 0, 0};
#ifdef DT_UNKNOWN
          describe(dirfd(d), e->d_type, &found);
#else
          describe(dirfd(d), 0, &found);
#endif
          (is_dot_name(found.name) ? dots : h->entries).push_back(std::move(found));
        }
        errno = 0;
      }
      // A read error ends the enumeration with its code after the entries read.
      if (errno != 0) h->end_code = posix::error_from_errno(errno, dir);
    } catch (...) {
      closedir(d);
      throw;
    }
    closedir(d);

    std::sort(h->entries.begin(), h->entries.end(), [](const FoundEntry& a, const FoundEntry& b) {
      return posix::name_before(a.name, b.name);
    });
    std::sort(dots.begin(), dots.end(),
              [](const FoundEntry& a, const FoundEntry& b) { return a.name.size() < b.name.size(); });
    h->entries.insert(h->entries.begin(), dots.begin(), dots.end());

    if (h->entries.empty() && h->end_code == ERROR_NO_MORE_FILES) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    if (!deliver_next(h.get(), lpFindFileData)) return INVALID_HANDLE_VALUE;
    if (!posix::add_handle(h.get(), FindObject::kKind)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return INVALID_HANDLE_VALUE;
    }
    return h.release();
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
}

BOOL FindNextFileA(platform::FindHandle hFindFile, WIN32_FIND_DATAA* lpFindFileData) {
  FindObject* h = posix::open_as<FindObject>(hFindFile);
  if (h == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return deliver_next(h, lpFindFileData);
}

BOOL FindClose(platform::FindHandle hFindFile) {
  if (!posix::remove_handle(hFindFile, FindObject::kKind)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete hFindFile;
  return TRUE;
}
