/* The 32-bit sample DLL, as a C compiler and a .def make many DLLs: Add is
   __stdcall but exported by its plain name, Sub is __cdecl, Counter is a
   variable. A library of names alone does not link a caller that declares
   them as calc.h does; one made with -d does. Built for x86 with clang and
   lld-link; no C runtime. */
int Counter = 35;

int __stdcall Add(int a, int b) { return a + b; }
int __cdecl Sub(int a, int b) { return a - b; }
