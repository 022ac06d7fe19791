#!/usr/bin/env bash
# Installed like a real tool: the install rules lay out both programs side by
# side with their manual pages and the CMake package; the installed vortane
# works from any directory with the installed LINK, and without it still
# lists and says it cannot make libraries; the Debian package holds the same
# files, and its CMake package finds its programs; the manual pages render
# without a warning.
#   bash tests/install.sh SOURCE_DIR BUILD_DIR SAMPLE_DLL
set -euo pipefail
src=$1 build=$2 sample=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# make install DESTDIR=... with the default prefix.
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr/local >"$work/install.log"
want="usr/local/bin/LINK
usr/local/bin/vortane
usr/local/lib/cmake/vortane/vortaneConfig.cmake
usr/local/lib/cmake/vortane/vortaneConfigVersion.cmake
usr/local/share/doc/vortane/copyright
usr/local/share/man/man1/LINK.1
usr/local/share/man/man1/vortane.1"
got=$(cd "$work/stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$got" = "$want" ] || fail "installed files: $got"

# From another directory, with a PATH that holds no LINK: the installed
# vortane finds the LINK beside it.
mkdir "$work/run" "$work/empty"
cp "$sample" "$work/run/"
out=$(cd "$work/run" && PATH="$work/empty" "$work/stage/usr/local/bin/vortane" -l sample.dll) ||
  fail "default run: $out"
[ -s "$work/run/sample.lib" ] && [ -s "$work/run/sample.def" ] || fail "no library: $(ls "$work/run")"

# Without LINK: the listing works, a library is refused with the message.
rm "$work/stage/usr/local/bin/LINK"
out=$(cd "$work/run" && PATH="$work/empty" "$work/stage/usr/local/bin/vortane" -e -l sample.dll) ||
  fail "listing without LINK: $out"
echo "$out" | grep -q '  Fwd to: OTHER.ReadData' || fail "listing without LINK: $out"
status=0
out=$(cd "$work/run" && PATH="$work/empty" "$work/stage/usr/local/bin/vortane" sample.dll) || status=$?
[ "$status" = 2 ] && [ "$out" = "$(printf '\n?Required image (LINK) not in PATH')" ] ||
  fail "library without LINK: status $status: $out"

# The manual pages render cleanly.
for page in "$src"/man/vortane.1 "$src"/man/LINK.1; do
  warnings=$(groff -man -Tutf8 -ww -P-cbou "$page" 2>&1 >"$work/page.txt")
  [ -z "$warnings" ] || fail "$page: $warnings"
  grep -q 'EXIT STATUS' "$work/page.txt" || fail "$page rendered without its sections"
done

# The Debian package: the two programs, the pages, the copyright and the
# CMake package under /usr, and a version that is the one the banner shows.
if ! command -v cpack >/dev/null || ! command -v dpkg-deb >/dev/null; then
  echo "skipped: cpack or dpkg-deb is not installed, the package was not checked"
  exit 77
fi
(cd "$build" && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) || fail "cpack: $(cat "$work/cpack.log")"
deb=$(ls "$work"/deb/vortane_*_amd64.deb)
version=$(dpkg-deb -f "$deb" Version)
"$build/bin/vortane" -v | grep -q "Version: V$version " || fail "package version $version is not the banner's"
dpkg-deb -x "$deb" "$work/unpacked"
for f in usr/bin/vortane usr/bin/LINK usr/share/man/man1/vortane.1 usr/share/man/man1/LINK.1 \
         usr/share/doc/vortane/copyright usr/lib/cmake/vortane/vortaneConfig.cmake \
         usr/lib/cmake/vortane/vortaneConfigVersion.cmake; do
  [ -e "$work/unpacked/$f" ] || fail "the package lacks $f"
done
# The package's CMake files find the package's programs, for the version
# the banner shows.
printf 'cmake_minimum_required(VERSION 3.17)\nfind_package(vortane ${want} REQUIRED)\nmessage("${VORTANE_EXECUTABLE} ${VORTANE_LINK_EXECUTABLE}")\n' \
  >"$work/find.cmake"
found=$(cmake -Dwant="$version" -Dvortane_DIR="$work/unpacked/usr/lib/cmake/vortane" -P "$work/find.cmake" 2>&1) ||
  fail "find_package(vortane $version) in the package: $found"
[ "$found" = "$work/unpacked/usr/bin/vortane $work/unpacked/usr/bin/LINK" ] ||
  fail "find_package(vortane $version) in the package found: $found"
rm -f "$work/run/sample.lib"
(cd "$work/run" && PATH="$work/empty" "$work/unpacked/usr/bin/vortane" -l sample.dll >"$work/packaged.log") ||
  fail "the packaged vortane did not make the library"
[ -s "$work/run/sample.lib" ] || fail "the packaged vortane made no library"
echo "1 passed, 0 failed"
