/*
 * Small ASCII string helpers: lower-casing, bounded unsigned number parsing in decimal or 0x-hex,
 * and splitting or renaming a path's file part at its last '/' or '\\'.
 */
#include "text.h"

namespace librarian {

std::string lower(const std::string& s) {
  std::string r = s;
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return r;
}

bool parse_number(const std::string& s, unsigned long long max, unsigned long long* out) {
  size_t i = 0;
  unsigned base = 10;
  // The prefix counts only with a digit after it, so "0x" alone stays decimal and then fails at
  // 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= s.size()) return false;
  unsigned long long v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    // Checks before multiplying, since v*base+d stays within max only when v <= (max-d)/base; with
    // max 255, v 25 and d 6 that bound is 24, so "256" is refused.
    if (v > (max - d) / base) return false;
    v = v * base + d;
  }
  *out = v;
  return true;
}

std::string file_part(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string replace_extension(const std::string& path, const std::string& ext) {
  size_t start = path.find_last_of("/\\");
  start = start == std::string::npos ? 0 : start + 1;
  size_t dot = path.rfind('.');
  // A dot before the last separator belongs to a directory, so "a.b/c" gets ext appended whole.
  if (dot == std::string::npos || dot < start) return path + ext;
  return path.substr(0, dot) + ext;
}

}  // namespace librarian
