#!/usr/bin/env bash
# Builds the Windows programs, vortane.exe and LINK.exe, for one architecture
# with mingw-w64, in a build tree of its own:
#   scripts/build-windows.sh i686|x86_64 [BUILD_DIR]
# BUILD_DIR defaults to build-win32 (i686) or build-win64 (x86_64) in the
# source tree. Exit 77, saying why, when the cross compiler is missing.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-}
case "$arch" in
  i686) dir=${2:-$src/build-win32} ;;
  x86_64) dir=${2:-$src/build-win64} ;;
  *) echo "usage: build-windows.sh i686|x86_64 [BUILD_DIR]" >&2; exit 2 ;;
esac
toolchain=$src/cmake/mingw-$arch.cmake
cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER \(.*\))$/\1/p' "$toolchain")
if ! command -v "$cxx" >/dev/null; then
  echo "skipped: $cxx is not installed (make deps installs it)"
  exit 77
fi
# Quiet when all goes well; the whole log when it does not.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVORTANE_BENCH=OFF >"$log" 2>&1 ||
    { cat "$log"; exit 1; }
fi
cmake --build "$dir" --target vortane LINK -- -j2 >"$log" 2>&1 || { cat "$log"; exit 1; }
grep -i 'warning' "$log" || true
