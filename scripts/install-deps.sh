#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and only those
# that are missing. Safe to run again: with everything present it does nothing.
#
#   scripts/install-deps.sh            everything: the build, the tests, the
#                                      Windows builds, the benchmarks (make test)
#   scripts/install-deps.sh run        what building vortane, LINK and the
#                                      sample DLLs needs, and nothing else (make run)
#   scripts/install-deps.sh --list [run]
#                                      prints the set, one package a line, with
#                                      "missing" beside those not installed;
#                                      installs nothing
set -euo pipefail

# The two programs and the sample DLLs that `make run` builds and runs.
run_packages=(
  g++ make cmake ninja-build          # the build
  clang lld                           # the sample DLLs: clang compiles, lld-link links them
  python3                             # the README's quick start reads -j's lines with it
)

# Everything else the tests, the Windows builds and the benchmarks use.
test_packages=(
  llvm                                # readers (llvm-readobj, llvm-nm, llvm-ar) as the tests' oracles
  llvm-19                             # llvm-dlltool 19 reads `==`, a peer for LINK's import names
  clang-19 lld-19                     # ARM64 callers linked against hybrid (ARM64X) import libraries
  googletest libgtest-dev libbenchmark-dev
  wine wine64 wine32:i386             # runs what the tests link; Wine's DLLs are test input
  libwine-dev libwine-dev:i386        # Wine's import libraries: the oracle for -d's entries
  mingw-w64-tools                     # gendef, a peer for the benchmarks
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64  # the Windows builds (x86_64 and i686),
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686      # checked under wine
  gcc-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix   # C compilers of cmake/mingw-*.cmake
  hyperfine                           # times the benchmarks
  time                                # /usr/bin/time -v: peak memory in the benchmarks
  gnuplot-nox                         # the benchmark report's plot
  groff-base                          # renders the manual pages
)

list=0
if [ "${1:-}" = --list ]; then
  list=1
  shift
fi
case "${1:-}" in
  "") packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  run) packages=("${run_packages[@]}") ;;
  *) echo "usage: install-deps.sh [--list] [run]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    [ "$list" = 0 ] || echo "$p"
  else
    missing+=("$p")
    [ "$list" = 0 ] || echo "$p missing"
  fi
done
[ "$list" = 0 ] || exit 0
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq -o DPkg::Lock::Timeout=600
$sudo apt-get install -y -qq -o DPkg::Lock::Timeout=600 "${missing[@]}" </dev/null
