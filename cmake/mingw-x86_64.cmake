# Windows programs for x64 (x86_64), with mingw-w64's POSIX-threads toolchain:
# the 64-bit Windows build of vortane, and any C or C++ project that links a
# 64-bit DLL (cmake -DCMAKE_TOOLCHAIN_FILE=<this file>).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
