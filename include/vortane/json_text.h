// JSON text: the strings and members of the objects that -j prints, one per
// line. Shared by every stage that adds to a file's object.
#ifndef VORTANE_JSON_TEXT_H
#define VORTANE_JSON_TEXT_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace json {

// The length of the valid UTF-8 sequence at `s` (at most `n` bytes there),
// or 0 when the byte at `s` begins none.
inline size_t utf8_sequence(const unsigned char* s, size_t n) {
  unsigned char c = s[0];
  size_t length;
  unsigned char low = 0x80, high = 0xbf;  // the second byte's range
  if (c >= 0xc2 && c <= 0xdf) {
    length = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    length = 3;
    if (c == 0xe0) low = 0xa0;
    if (c == 0xed) high = 0x9f;  // no surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    length = 4;
    if (c == 0xf0) low = 0x90;
    if (c == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (n < length || s[1] < low || s[1] > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (s[i] < 0x80 || s[i] > 0xbf) return 0;
  }
  return length;
}

// Appends `text` as a JSON string, quotes included. Control characters and
// '"' and '\\' are escaped; valid UTF-8 passes as it is; every byte that is no
// part of valid UTF-8 becomes "\udcXX" (XX the byte), the escape that
// Python's "surrogateescape" reads back to the same byte.
inline void append_json_string(std::string* out, const char* text, size_t length) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  out->push_back('"');
  size_t i = 0;
  while (i < length) {
    unsigned char c = s[i];
    if (c >= 0x80) {
      size_t n = utf8_sequence(s + i, length - i);
      if (n) {
        out->append(text + i, n);
        i += n;
      } else {
        out->append("\\udc");
        out->push_back("0123456789abcdef"[c >> 4]);
        out->push_back("0123456789abcdef"[c & 15]);
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      case '\b': out->append("\\b"); break;
      case '\f': out->append("\\f"); break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out->append("\\u00");
          out->push_back("0123456789abcdef"[c >> 4]);
          out->push_back("0123456789abcdef"[c & 15]);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out->push_back('"');
}

inline void append_string(std::string* out, const std::string& text) {
  append_json_string(out, text.data(), text.size());
}

// ", "key": "text"".
inline void append_member(std::string* out, const char* key, const std::string& text) {
  out->append(", \"").append(key).append("\": ");
  append_string(out, text);
}

// ", "key": number".
inline void append_number_member(std::string* out, const char* key, unsigned long long value) {
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%llu", value);
  out->append(", \"").append(key).append("\": ").append(digits, static_cast<size_t>(n));
}

}  // namespace json

#endif  // VORTANE_JSON_TEXT_H
