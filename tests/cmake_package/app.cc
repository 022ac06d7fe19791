// A program that reaches two DLLs only through the libraries vortane made:
// Wine's kernel32 and the test's calc.dll, each declared as its header
// would declare it. No C runtime: the entry is mainCRTStartup, the default
// entry of both mingw-w64's ld and lld-link, and it prints what it read
// from calc.dll with kernel32's WriteFile.
typedef void* HANDLE;
extern "C" {
__declspec(dllimport) HANDLE __stdcall GetStdHandle(unsigned long);
__declspec(dllimport) int __stdcall WriteFile(HANDLE, const void*, unsigned long, unsigned long*, void*);
__declspec(dllimport) void __stdcall ExitProcess(unsigned);
__declspec(dllimport) int __stdcall Add(int, int);
__declspec(dllimport) extern int Counter;
}

static char* put_text(char* out, const char* text) {
  while (*text) *out++ = *text++;
  return out;
}

static char* put_number(char* out, int n) {
  char digits[12];
  int count = 0;
  if (n < 0) {
    *out++ = '-';
    n = -n;
  }
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

extern "C" void mainCRTStartup(void) {
  char line[64];
  char* end = put_text(line, "Add(2, 3) = ");
  end = put_number(end, Add(2, 3));
  end = put_text(end, ", Counter = ");
  end = put_number(end, Counter);
  end = put_text(end, "\n");
  unsigned long length = static_cast<unsigned long>(end - line), written = 0;
  WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), line, length, &written, 0);
  ExitProcess(written == length ? 0 : 1);
}
