// Calls test.dll, which it loads at its first call: "not loaded" before,
// the results of the calls (the first one takes four doubles), "loaded"
// after.
#include <windows.h>
#include <stdio.h>

extern "C" {
__declspec(dllimport) double Scale(double, double, double, double);
__declspec(dllimport) int add(int, int);
#ifdef __i386__
__declspec(dllimport) int __stdcall Send(int, int);
#endif
}

int main() {
  printf("%s\n", GetModuleHandleA("test.dll") ? "loaded" : "not loaded");
  printf("Scale %.2f\n", Scale(1.5, 4.0, 0.25, 8.0));
  printf("add %d\n", add(2, 3));
#ifdef __i386__
  printf("Send %d\n", Send(10, 4));
#endif
  printf("%s\n", GetModuleHandleA("test.dll") ? "loaded" : "not loaded");
  return 0;
}
