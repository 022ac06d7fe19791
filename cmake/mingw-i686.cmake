# Windows programs for x86 (i686), with mingw-w64's POSIX-threads toolchain:
# the 32-bit Windows build of vortane, and any C or C++ project that links a
# 32-bit DLL (cmake -DCMAKE_TOOLCHAIN_FILE=<this file>).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
