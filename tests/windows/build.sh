#!/usr/bin/env bash
# Builds the Windows programs for one architecture (x86: build-win32, x64:
# build-win64) as `make windows` does, and checks what the system needs to
# start them: static (they import only system DLLs), the manifest that
# makes their ANSI calls UTF-8 and allows long paths, and for x86 the flag
# that gives a 32-bit program 4 GiB on 64-bit Windows.
#   tests/windows/build.sh SRC x86|x64
set -uo pipefail
src=$1 arch=$2
case "$arch" in
  x86) triple=i686 bin=$src/build-win32/bin ;;
  x64) triple=x86_64 bin=$src/build-win64/bin ;;
  *) echo "unknown architecture: $arch"; exit 2 ;;
esac
bash "$src/scripts/build-windows.sh" "$triple"
status=$?
[ "$status" -eq 0 ] || exit "$status"  # 77 with the reason when the compiler is missing

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for exe in vortane.exe LINK.exe; do
  f=$bin/$exe
  dlls=$(llvm-readobj --coff-imports "$f" | sed -n 's/^ *Name: \(.*\.dll\)$/\1/Ip')
  [ -n "$dlls" ] || fail "$exe: no import table read"
  extra=$(echo "$dlls" | grep -viE '^(kernel32|msvcrt|advapi32|user32|ntdll)\.dll$')
  [ -z "$extra" ] || fail "$exe needs $extra beside it"
  resources=$(llvm-readobj --coff-resources "$f")
  grep -q 'Type: MANIFEST (ID 24)' <<<"$resources" && grep -q 'Name: (ID 1)' <<<"$resources" ||
    fail "$exe has no program manifest"
  grep -aq '<activeCodePage[^>]*>UTF-8</activeCodePage>' "$f" || fail "$exe: the manifest does not make the ANSI calls UTF-8"
  grep -aq '<longPathAware[^>]*>true</longPathAware>' "$f" || fail "$exe: the manifest does not allow long paths"
  headers=$(llvm-readobj --file-headers "$f")
  if [ "$arch" = x86 ]; then
    grep -q 'IMAGE_FILE_MACHINE_I386' <<<"$headers" || fail "$exe is no x86 program"
    grep -q 'IMAGE_FILE_LARGE_ADDRESS_AWARE' <<<"$headers" || fail "$exe is not large-address-aware"
  else
    grep -q 'IMAGE_FILE_MACHINE_AMD64' <<<"$headers" || fail "$exe is no x64 program"
  fi
done
[ "$failures" -eq 0 ] || { echo "0 passed, 1 failed"; exit 1; }
echo "1 passed, 0 failed"
