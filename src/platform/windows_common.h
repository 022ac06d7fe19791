// What the Windows wrappers share: names between the ANSI code page and
// UTF-16, and paths in the form that has no length limit.
#ifndef VORTANE_PLATFORM_WINDOWS_COMMON_H
#define VORTANE_PLATFORM_WINDOWS_COMMON_H

#include <string>

#include "platform/win32.h"

namespace platform {
namespace win {

// `text` from the ANSI code page to UTF-16 (bytes that are no character
// there become U+FFFD, as the ANSI calls make them).
std::wstring to_wide(const char* text);

// `text` into the ANSI code page; false when it cannot be converted.
bool to_ansi(const wchar_t* text, std::string* out);

// A path for the wide calls: as given when its full form is short, else the
// "\\?\" form of its full path.
std::wstring wide_path(const char* path);

// The same for a FindFirstFile pattern, whose last component (wildcards,
// trailing dots) is kept exactly as given.
std::wstring wide_pattern(const char* pattern);

}  // namespace win
}  // namespace platform

#endif  // VORTANE_PLATFORM_WINDOWS_COMMON_H
