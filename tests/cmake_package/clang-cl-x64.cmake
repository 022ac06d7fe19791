# clang-cl and lld-link for x64 Windows, without the platform's headers and
# libraries: programs built with it bring their own declarations and link
# against nothing but the libraries they name.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
find_program(CLANG_CL NAMES clang-cl clang-cl-14 HINTS /usr/lib/llvm-14/bin REQUIRED)
get_filename_component(llvm_bin "${CLANG_CL}" DIRECTORY)
set(CMAKE_CXX_COMPILER "${CLANG_CL}")
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
find_program(CMAKE_LINKER NAMES lld-link HINTS "${llvm_bin}" REQUIRED)
find_program(CMAKE_AR NAMES llvm-lib HINTS "${llvm_bin}" REQUIRED)
find_program(CMAKE_MT NAMES llvm-mt HINTS "${llvm_bin}")
find_program(CMAKE_RC_COMPILER NAMES llvm-rc HINTS "${llvm_bin}")
# No C runtime to link a test program against: the compiler checks build a
# static library instead, and no platform library is added to a link.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
