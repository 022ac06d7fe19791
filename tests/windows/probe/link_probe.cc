// A stand-in for LINK.exe that records how it was started: it appends each
// argument it received, in UTF-8, one per line, and a blank line, to
// probe-args.txt in the current directory. The file's presence shows that
// the probe ran at all.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  FILE* out = _wfopen(L"probe-args.txt", L"ab");
  if (out == nullptr) return 1;
  for (int i = 0; i < argc; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, &text[0], n, nullptr, nullptr);
    std::fprintf(out, "%s\n", text.c_str());
  }
  std::fprintf(out, "\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
