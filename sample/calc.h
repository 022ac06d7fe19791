/* calc.dll's functions and variable, declared as its callers declare them. */
#ifndef CALC_H
#define CALC_H

#ifdef __cplusplus
extern "C" {
#endif

int __stdcall Add(int a, int b);
int __cdecl Sub(int a, int b);
__declspec(dllimport) extern int Counter;

#ifdef __cplusplus
}
#endif

#endif
