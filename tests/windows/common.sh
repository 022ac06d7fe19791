# What the Windows-build tests share. Sourced with the source tree in $src
# and the architecture (x86 or x64) in $arch; sets
#   $run      the one way to run a Windows program (windows-run.sh)
#   $win_bin  the build's bin directory (build-win32/bin or build-win64/bin)
#   $cxx      the cross compiler of that build
#   $work     a temporary directory, removed on exit
# and exits 77, saying why, when the build is missing or cannot run here.
run="$src/tests/support/windows-run.sh"
case "$arch" in
  x86) win_bin=$src/build-win32/bin toolchain=$src/cmake/mingw-i686.cmake ;;
  x64) win_bin=$src/build-win64/bin toolchain=$src/cmake/mingw-x86_64.cmake ;;
  *) echo "unknown architecture: $arch"; exit 2 ;;
esac
cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER \(.*\))$/\1/p' "$toolchain")
if ! command -v "$cxx" >/dev/null; then
  echo "skipped: $cxx is not installed, so there is no $arch build"
  exit 77
fi
[ -x "$win_bin/vortane.exe" ] && [ -x "$win_bin/LINK.exe" ] ||
  { echo "FAIL: $win_bin holds no vortane.exe and LINK.exe (WindowsBuild.BuildBoth makes them)"; exit 1; }
if ! why=$(bash "$run" can-run "$arch"); then
  echo "skipped: $why"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Runs the Windows vortane.exe (or another program) in the current directory.
# Wine reads the arguments and names in the host's locale: a UTF-8 one, so
# that non-ASCII names reach the program whole.
win() { LC_ALL=C.UTF-8 bash "$run" run "$arch" "$@"; }

# Output of either build in one form: no carriage returns, and in the lines
# that print paths, Wine's drive Z: and backslashes as the Linux build
# prints them.
normalise() {
  sed -e 's/\r$//' \
      -e '/^ *\(Processing:\|Searching for:\|Found file:\|Directory file:\|Doing subdirectory:\|Looking for files:\|Dump of file:\|Doing spec:\)/{s#Z:\\#/#g;s#\\#/#g}'
}

# Compares two files byte for byte; on a difference shows where.
same_bytes() {
  cmp -s "$1" "$2" && return 0
  fail "$3: $1 and $2 differ"
  cmp "$1" "$2" | head -n 3
  return 1
}

# Compares two outputs after normalising; on a difference shows it.
same_output() {
  local what=$1 linux=$2 windows=$3
  if ! diff <(normalise <"$linux") <(normalise <"$windows") >"$work/diff"; then
    fail "$what: the Windows build prints otherwise than the Linux build"
    head -n 20 "$work/diff"
  fi
}

finish() {
  if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; exit 0; fi
  echo "0 passed, 1 failed ($failures faults)"
  exit 1
}
