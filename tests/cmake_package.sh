#!/usr/bin/env bash
# vortane's CMake package, used as a project would use it: the test project
# in tests/cmake_package/ finds a staged install with find_package(vortane)
# and links, through vortane_import_library() alone, against Wine's
# kernel32.dll and a small calc-v2.dll (an undecorated __stdcall function and a
# variable) built here.
#
#   bash tests/cmake_package.sh SOURCE_DIR BUILD_DIR MODE
#
# MODE is one build, which is checked, rebuilt and run:
#   mingw-x86     mingw-w64 i686, Ninja, found through CMAKE_PREFIX_PATH
#   mingw-x64     mingw-w64 x86_64, Ninja, found through vortane_DIR
#   clang-cl-x64  clang-cl and lld-link, Unix Makefiles, the package's files
#                 beside the programs (as beside vortane.exe on Windows)
# or bad-input: a table of inputs that must stop the configure or the build,
# each with its message;
# or readme-x86: the README's CMake example, run as it stands by
#   tests/readme.sh (an i686 C project that links the sample's calc.dll,
#   __stdcall functions under plain names and a variable, without naming
#   DESCRIBE), then its program's imports checked and its output read;
# or delayload: the project in tests/cmake_package_delayload/
#   (vortane_import_library(... DELAYLOAD)), built with mingw-w64 i686 and
#   run, and configured with clang-cl, whose link line must carry /DELAYLOAD.
#
# Each program's import table is checked; it runs under wine where the host
# can run it (WINEPREFIX names the build tree's prefix). Exit 77, saying
# why, when a tool is missing or a program could only be checked.
set -uo pipefail
src=$1 build=$2 mode=$3
project=$src/tests/cmake_package
run=$src/tests/support/windows-run.sh
wine32=/usr/lib/i386-linux-gnu/wine/i386-windows
wine64=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
skips=()
finish() {
  if [ "$failures" -ne 0 ]; then echo "0 passed, 1 failed ($failures faults)"; exit 1; fi
  if [ "${#skips[@]}" -ne 0 ]; then printf 'skipped: %s\n' "${skips[@]}"; exit 77; fi
  echo "1 passed, 0 failed"
  exit 0
}

for tool in clang lld-link llvm-readobj; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

# The toolchain of each build: its file, its generator, and "" when it is
# there, else why not.
toolchain() {
  case "$1" in
    mingw-x86) echo "$src/cmake/mingw-i686.cmake" ;;
    mingw-x64) echo "$src/cmake/mingw-x86_64.cmake" ;;
    clang-cl-x64) echo "$project/clang-cl-x64.cmake" ;;
  esac
}
generator() { case "$1" in clang-cl-*) echo "Unix Makefiles" ;; *) echo Ninja ;; esac; }
missing() {
  local compiler
  case "$1" in
    mingw-*)
      compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER \(.*\))$/\1/p' "$(toolchain "$1")")
      command -v "$compiler" >/dev/null || echo "$compiler is not installed" ;;
    clang-cl-*)
      command -v clang-cl >/dev/null || [ -x /usr/lib/llvm-14/bin/clang-cl ] ||
        echo "clang-cl is not installed" ;;
  esac
  case "$1" in
    mingw-*) command -v ninja >/dev/null || echo "ninja is not installed" ;;
    *) command -v make >/dev/null || echo "make is not installed" ;;
  esac
}
arch_of() { case "$1" in *-x86) echo x86 ;; *) echo x64 ;; esac; }
kernel32_of() { case "$1" in x86) echo "$wine32/kernel32.dll" ;; *) echo "$wine64/kernel32.dll" ;; esac; }

# make install DESTDIR=... with the default prefix.
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr/local >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAIL: the install did not stage"; exit 1; }
prefix=$work/stage/usr/local
[ -f "$prefix/lib/cmake/vortane/vortaneConfig.cmake" ] ||
  { echo "FAIL: the install holds no lib/cmake/vortane/vortaneConfig.cmake"; exit 1; }

# calc-v2.dll for ARCH in DIR, built by clang and lld-link: Add is __stdcall
# but exported undecorated, as a C compiler's DLL with a .def exports it. It
# is named calc.dll inside, as a DLL renamed after its build is: programs
# must import the name of the file that is copied beside them.
make_calc() {
  local arch=$1 dir=$2 triple machine add
  case "$arch" in
    x86) triple=i686-pc-windows-msvc machine=x86 add=_Add@8 ;;
    x64) triple=x86_64-pc-windows-msvc machine=x64 add=Add ;;
  esac
  mkdir -p "$work/calc-$arch" "$dir"
  cat >"$work/calc-$arch/calc.c" <<'EOF'
int __stdcall Add(int a, int b) { return a + b; }
int Counter = 35;
EOF
  printf 'LIBRARY calc.dll\nEXPORTS\n    Add=%s\n    Counter DATA\n' "$add" >"$work/calc-$arch/calc.def"
  (cd "$work/calc-$arch" &&
    clang -target "$triple" -O1 -c calc.c -o calc.obj &&
    lld-link /nologo /dll /noentry /nodefaultlib "/machine:$machine" /def:calc.def \
      /out:calc.dll /implib:thrown-away.lib calc.obj &&
    cp calc.dll "$dir/calc-v2.dll") >"$work/calc.log" 2>&1 ||
    { cat "$work/calc.log"; echo "FAIL: calc-v2.dll for $arch did not build"; exit 1; }
}

# Configures the test project in BUILD_DIR for a build kind; the rest of
# the arguments go to cmake. Its output lands in BUILD_DIR.log.
configure() {
  local dir=$1 kind=$2
  shift 2
  cmake -S "${configure_project:-$project}" -B "$dir" -G "$(generator "$kind")" -DCMAKE_TOOLCHAIN_FILE="$(toolchain "$kind")" \
    "$@" >"$dir.log" 2>&1
}

# The CMake messages in one line: CMake wraps them at spaces.
one_line() { tr '\n' ' ' <"$1" | tr -s ' '; }

# "DLL SYMBOL (HINT)" for each import of a program, sorted.
imports() {
  llvm-readobj --coff-imports "$1" | awk '/^  Name: /{dll=$2} /^  Symbol: /{print dll, $2, $3}' | LC_ALL=C sort
}

# Every import from kernel32.dll has as its hint the name's index in the
# DLL's sorted name table (exports by ordinal alone have no name there), as
# vortane's libraries give it: the program was
# linked against the library made from this kernel32, not a toolchain's own.
hints_are_vortanes() {
  local exe=$1 kernel32=$2 dll name hint
  llvm-readobj --coff-exports "$kernel32" | sed -n 's/^ *Name: \(..*\)$/\1/p' | LC_ALL=C sort >"$work/names"
  imports "$exe" | while read -r dll name hint; do
    [ "$dll" = kernel32.dll ] || continue
    hint=${hint#(} hint=${hint%)}
    [ "$(sed -n "$((hint + 1))p" "$work/names")" = "$name" ] ||
      echo "$name has the hint $hint, not its place in kernel32's name table"
  done
}

stamp() { stat -c '%y' "$@" 2>&1; }

build_mode() {
  local kind=$1 arch kernel32 dir=$work/build why found expected_dir
  why=$(missing "$kind")
  [ -z "$why" ] || { echo "skipped: $why"; exit 77; }
  arch=$(arch_of "$kind")
  kernel32=$(kernel32_of "$arch")
  for dll in kernel32.dll kernelbase.dll ntdll.dll; do
    [ -f "$(dirname "$kernel32")/$dll" ] ||
      { echo "skipped: $(dirname "$kernel32")/$dll is not installed (wine)"; exit 77; }
  done
  make_calc "$arch" "$work/dlls"

  # The three ways a project points find_package at an install.
  case "$kind" in
    mingw-x86)
      set -- -DCMAKE_PREFIX_PATH="$prefix"
      expected_dir=$prefix/lib/cmake/vortane ;;
    mingw-x64)
      set -- -Dvortane_DIR="$prefix/lib/cmake/vortane"
      expected_dir=$prefix/lib/cmake/vortane ;;
    clang-cl-x64)
      mkdir "$work/flat"
      cp "$prefix"/bin/* "$prefix"/lib/cmake/vortane/* "$work/flat/"
      set -- -DCMAKE_PREFIX_PATH="$work/flat"
      expected_dir=$work/flat ;;
  esac
  local sources_before
  sources_before=$(cd "$project" && find . | LC_ALL=C sort)

  if ! configure "$dir" "$kind" "$@" -DKERNEL32_DLL="$kernel32" -DCALC_DLL="$work/dlls/calc-v2.dll"; then
    cat "$dir.log"
    fail "$kind: the project did not configure"
    finish
  fi
  found=$(sed -n 's/^vortane_DIR:[A-Z]*=//p' "$dir/CMakeCache.txt")
  [ "$found" = "$expected_dir" ] || fail "$kind: find_package(vortane) found $found, not $expected_dir"
  if ! cmake --build "$dir" >"$work/build.log" 2>&1; then
    cat "$work/build.log"
    fail "$kind: the project did not build"
    finish
  fi

  # The libraries are in the build tree, nowhere else.
  local calc_lib=$dir/vortane/calc/calc-v2.lib kernel32_lib=$dir/vortane/wine__kernel32/kernel32.lib
  [ -s "$calc_lib" ] && [ -s "$kernel32_lib" ] || fail "$kind: no libraries in $dir/vortane: $(find "$dir/vortane")"
  [ "$(ls "$work/dlls")" = calc-v2.dll ] || fail "$kind: beside the DLL: $(ls "$work/dlls")"
  [ "$(cd "$project" && find . | LC_ALL=C sort)" = "$sources_before" ] ||
    fail "$kind: the build wrote into the source tree: $(cd "$project" && find . -newer "$dir.log")"
  # Described by default and with DESCRIBE; PLAIN gives the names alone.
  grep -q 'Counter DATA' "$dir/vortane/calc/calc-v2.def" || fail "$kind: calc-v2.def was made without -d"
  [ "$arch" = x64 ] || grep -q '^    GetStdHandle@4 == GetStdHandle' "$dir/vortane/wine__kernel32/kernel32.def" ||
    fail "$kind: kernel32.def (DESCRIBE) was made without -d"
  if cmake --build "$dir" --target vortane_import_calc_plain >"$work/plain.log" 2>&1; then
    local plain=$dir/vortane/calc_plain/calc-v2.def
    grep -q '^    Counter'$'\r''$' "$plain" && ! grep -q 'DATA\|==' "$plain" ||
      fail "$kind: PLAIN made, not the names alone: $(cat "$plain")"
  else
    cat "$work/plain.log"
    fail "$kind: the PLAIN library did not build"
  fi
  # The imported targets are the DLLs themselves.
  [ "$(cat "$dir/runtime-dlls.txt")" = "$kernel32;$work/dlls/calc-v2.dll" ] ||
    fail "$kind: \$<TARGET_RUNTIME_DLLS:app> is $(cat "$dir/runtime-dlls.txt")"
  cmp -s "$dir/calc-v2.dll" "$work/dlls/calc-v2.dll" || fail "$kind: calc-v2.dll was not copied beside app.exe"

  # The program imports exactly what it declares, from the two DLLs by
  # their file names.
  local want got
  want="calc-v2.dll Add
calc-v2.dll Counter
kernel32.dll ExitProcess
kernel32.dll GetStdHandle
kernel32.dll WriteFile"
  got=$(imports "$dir/app.exe" | cut -d' ' -f1,2)
  [ "$got" = "$want" ] || fail "$kind: app.exe imports:
$got"
  local hints
  hints=$(hints_are_vortanes "$dir/app.exe" "$kernel32")
  [ -z "$hints" ] || fail "$kind: $hints"

  # An unchanged DLL makes nothing again; a touched one remakes its own
  # library alone, and the program is linked again.
  local before after
  before=$(stamp "$calc_lib" "$kernel32_lib" "$dir/app.exe")
  cmake --build "$dir" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "$kind: second build"; }
  after=$(stamp "$calc_lib" "$kernel32_lib" "$dir/app.exe")
  [ "$after" = "$before" ] || fail "$kind: a build with nothing changed made again:
$before
$after"
  sleep 1
  touch "$work/dlls/calc-v2.dll"
  cmake --build "$dir" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "$kind: build after touching"; }
  after=$(stamp "$calc_lib" "$kernel32_lib" "$dir/app.exe")
  local calc_before kernel32_before app_before calc_after kernel32_after app_after
  { read -r calc_before; read -r kernel32_before; read -r app_before; } <<<"$before"
  { read -r calc_after; read -r kernel32_after; read -r app_after; } <<<"$after"
  [ "$calc_after" != "$calc_before" ] || fail "$kind: touching calc-v2.dll did not remake calc-v2.lib"
  [ "$kernel32_after" = "$kernel32_before" ] || fail "$kind: touching calc-v2.dll remade kernel32.lib"
  [ "$app_after" != "$app_before" ] || fail "$kind: app.exe was not linked again against the new calc-v2.lib"

  # Run it where this host runs ARCH programs.
  if ! why=$(bash "$run" can-run "$arch" 2>&1); then
    skips+=("import tables checked; not run: $why")
    finish
  fi
  local out status=0
  out=$(cd "$dir" && bash "$run" run "$arch" app.exe 2>"$work/run.err") || status=$?
  [ "$status" = 0 ] && [ "$out" = "Add(2, 3) = 5, Counter = 35" ] ||
    fail "$kind: app.exe under wine: status $status: $out $(cat "$work/run.err")"
  finish
}

# Inputs that must stop the configure (or, for vortane's own refusal, the
# build), each with its message.
bad_input() {
  make_calc x86 "$work/x86"
  make_calc x64 "$work/x64"
  mkdir "$work/text" "$work/empty"
  echo "not a DLL" >"$work/text/calc.dll"
  # A DLL that exports nothing: a valid PE image vortane refuses.
  echo 'int f(void) { return 0; }' >"$work/empty/f.c"
  (cd "$work/empty" && clang -target x86_64-pc-windows-msvc -c f.c -o f.obj &&
    lld-link /nologo /dll /noentry /nodefaultlib /machine:x64 /out:calc.dll f.obj) >"$work/empty.log" 2>&1 ||
    { cat "$work/empty.log"; echo "FAIL: the DLL without exports did not build"; exit 1; }
  # An install without vortane.
  cp -r "$work/stage" "$work/stage-without"
  rm "$work/stage-without/usr/local/bin/vortane"

  local k64=$wine64/kernel32.dll k32=$wine32/kernel32.dll
  # case | build | kernel32 | calc | fails at | its message
  local cases="missing file|clang-cl-x64|$k64|$work/nowhere/calc.dll|configure|vortane_import_library(calc): the DLL $work/nowhere/calc.dll does not exist
an x64 DLL in an x86 build|mingw-x86|$k32|$work/x64/calc-v2.dll|configure|vortane_import_library(calc): $work/x64/calc-v2.dll is an x64 DLL, but this build makes x86 programs (CMAKE_SIZEOF_VOID_P is 4, CMAKE_SYSTEM_PROCESSOR is x86)
an x86 DLL in an x64 build|clang-cl-x64|$k32|$work/x64/calc-v2.dll|configure|vortane_import_library(wine::kernel32): $k32 is an x86 DLL, but this build makes x64 programs (CMAKE_SIZEOF_VOID_P is 8, CMAKE_SYSTEM_PROCESSOR is AMD64)
no PE image|mingw-x64|$k64|$work/text/calc.dll|configure|vortane_import_library(calc): $work/text/calc.dll is no PE image: it does not start with the MZ signature
no vortane|clang-cl-x64|$k64|$work/x64/calc-v2.dll|configure|Reason given by package: no vortane (or vortane.exe) in $work/stage-without/usr/local/lib/cmake/vortane and $work/stage-without/usr/local/bin
PLAIN and DESCRIBE|clang-cl-x64|$k64|$work/x64/calc-v2.dll|configure|vortane_import_library(calc_plain): PLAIN and DESCRIBE ask for opposite libraries; give one
a DLL that exports nothing|clang-cl-x64|$k64|$work/empty/calc.dll|build|?No Export directory in calc.dll?"
  local label kind kernel32 calc stage_at message dir n=0 ran=0 why status
  while IFS='|' read -r label kind kernel32 calc stage_at message; do
    n=$((n + 1))
    dir=$work/case-$n
    why=$(missing "$kind")
    if [ -n "$why" ]; then skips+=("$label: $why"); continue; fi
    ran=$((ran + 1))
    local where=$prefix extra=()
    [ "$label" != "no vortane" ] || where=$work/stage-without/usr/local
    [ "$label" != "PLAIN and DESCRIBE" ] || extra=(-DCALC_PLAIN_ALSO=DESCRIBE)
    status=0
    configure "$dir" "$kind" -DCMAKE_PREFIX_PATH="$where" -DKERNEL32_DLL="$kernel32" -DCALC_DLL="$calc" \
      "${extra[@]}" || status=$?
    local log=$dir.log
    if [ "$stage_at" = build ]; then
      if [ "$status" != 0 ]; then cat "$log"; fail "$label: the configure failed"; continue; fi
      log=$work/case-$n-build.log
      cmake --build "$dir" >"$log" 2>&1 && { fail "$label: the build succeeded"; continue; }
      [ ! -e "$dir/app.exe" ] || fail "$label: app.exe was linked"
    elif [ "$status" = 0 ]; then
      fail "$label: the configure succeeded"
      continue
    fi
    if ! one_line "$log" | grep -qF -- "$message"; then
      fail "$label: the $stage_at said otherwise than \"$message\":"
      cat "$log"
    fi
  done <<<"$cases"
  [ "$ran" -gt 0 ] || { printf 'skipped: %s\n' "${skips[@]}"; exit 77; }
  finish
}

# The README's CMake example, as a reader runs it after make run: written
# from the README, built with mingw-w64 for i686, run under wine.
readme_x86() {
  command -v i686-w64-mingw32-gcc-posix >/dev/null ||
    { echo "skipped: i686-w64-mingw32-gcc-posix is not installed"; exit 77; }
  command -v ninja >/dev/null || command -v make >/dev/null ||
    { echo "skipped: neither ninja nor make is installed"; exit 77; }
  [ -f "$build/sample/x86/calc.dll" ] || { echo "FAIL: no $build/sample/x86/calc.dll"; exit 1; }
  local status=0 app=$work/readme/home/vortane-try/app
  README_WORK=$work/readme bash "$src/tests/readme.sh" "$src" "$build" cmake >"$work/readme.log" || status=$?
  case "$status" in
    0) ;;
    77) skips+=("$(sed -n 's/^skipped: //p' "$work/readme.log")") ;;
    *) cat "$work/readme.log"; exit 1 ;;
  esac
  # Written without DESCRIBE, so the default library is the one that links.
  grep -q DESCRIBE "$app/CMakeLists.txt" && fail "the README's project names DESCRIBE"
  grep -q '^    Add@8 == Add' "$app/build/vortane/calc/calc.def" ||
    fail "calc.def is not described: $(cat "$app/build/vortane/calc/calc.def")"
  local got want="calc.dll Add
calc.dll Counter
calc.dll Sub"
  got=$(imports "$app/build/app.exe" | cut -d' ' -f1,2 | grep '^calc\.dll ')
  [ "$got" = "$want" ] || fail "app.exe imports from calc.dll:
$got"
  cmp -s "$app/build/calc.dll" "$app/calc.dll" || fail "calc.dll was not copied beside app.exe"
  if [ "$status" = 0 ]; then
    # A Windows program's text-mode newline is CRLF.
    tr -d '\r' <"$work/readme/out" | grep -qx 'Add(2, 3) = 5, Sub(7, 4) = 3, Counter = 35' ||
      fail "app.exe printed otherwise: $(cat "$work/readme/out")"
  fi
  finish
}

# test.dll for ARCH in DIR, built by mingw-w64 gcc: add (cdecl), Scale (four
# doubles), counter (a variable) and, on x86, Send (__stdcall, exported
# undecorated).
make_test_dll() {
  local arch=$1 dir=$2 gcc=x86_64-w64-mingw32-gcc
  mkdir -p "$dir"
  cat >"$dir/test.c" <<'EOF'
int add(int a, int b) { return a + b; }
double Scale(double a, double b, double c, double d) { return a * b * c + d; }
int counter = 7;
#ifdef __i386__
int __stdcall Send(int a, int b) { return a - b; }
#endif
EOF
  printf 'LIBRARY test.dll\nEXPORTS\n  add\n  Scale\n  counter DATA\n' >"$dir/test.def"
  if [ "$arch" = x86 ]; then
    gcc=i686-w64-mingw32-gcc
    echo '  Send = Send@8' >>"$dir/test.def"
  fi
  (cd "$dir" && "$gcc" -O1 -shared -o test.dll test.c test.def) >"$dir.log" 2>&1 ||
    { cat "$dir.log"; echo "FAIL: test.dll for $arch did not build"; exit 1; }
}

delayload() {
  local dir=$work/delay why out status=0
  configure_project=$src/tests/cmake_package_delayload
  why=$(missing mingw-x86)
  [ -z "$why" ] || { echo "skipped: $why"; exit 77; }
  command -v i686-w64-mingw32-gcc >/dev/null || { echo "skipped: i686-w64-mingw32-gcc is not installed"; exit 77; }
  make_test_dll x86 "$work/dll-x86"
  if ! configure "$dir" mingw-x86 -DCMAKE_PREFIX_PATH="$prefix" -DTEST_DLL="$work/dll-x86/test.dll" ||
    ! cmake --build "$dir" >"$work/build.log" 2>&1; then
    cat "$dir.log" "$work/build.log" 2>/dev/null
    fail "delayload: the mingw-x86 project did not build"
    finish
  fi
  # The delay-load library, made with -d: no start-up import of test.dll.
  llvm-nm --print-armap "$dir/vortane/test/test.lib" 2>&1 | grep -q '^__DELAY_IMPORT_DESCRIPTOR_test ' ||
    fail "delayload: $dir/vortane/test/test.lib is no delay-load library"
  grep -q 'counter DATA' "$dir/vortane/test/test.def" || fail "delayload: test.def was made without -d"
  ! imports "$dir/app.exe" | grep -q '^test.dll ' || fail "delayload: app.exe imports test.dll at start-up"

  # clang-cl and lld-link: the ordinary library, /DELAYLOAD and delayimp.lib
  # on the link line (there is no delayimp.lib here to link it with).
  why=$(missing clang-cl-x64)
  if [ -n "$why" ]; then
    skips+=("clang-cl's link line not checked: $why")
  else
    make_test_dll x64 "$work/dll-x64"
    if ! configure "$work/delay-cl" clang-cl-x64 -DCMAKE_PREFIX_PATH="$prefix" -DTEST_DLL="$work/dll-x64/test.dll"; then
      cat "$work/delay-cl.log"
      fail "delayload: the clang-cl project did not configure"
    else
      local link_line vortane_line
      link_line=$(cat "$work/delay-cl/CMakeFiles/app.dir/link.txt")
      case "$link_line" in
        *" /DELAYLOAD:test.dll "*delayimp.lib*) ;;
        *) fail "delayload: clang-cl's link line lacks /DELAYLOAD:test.dll or delayimp.lib: $link_line" ;;
      esac
      vortane_line=$(grep -h -- ' -f -p -l' "$work"/delay-cl/CMakeFiles/vortane_import_test.dir/build.make)
      case "$vortane_line" in
        "") fail "delayload: no vortane command in clang-cl's build" ;;
        *" -y "*) fail "delayload: clang-cl's library is made with -y: $vortane_line" ;;
      esac
    fi
  fi

  if ! why=$(bash "$run" can-run x86 2>&1); then
    skips+=("built and checked; not run: $why")
    finish
  fi
  out=$(cd "$dir" && bash "$run" run x86 app.exe 2>"$work/run.err" | tr -d '\r') || status=$?
  [ "$status" = 0 ] && [ "$out" = "not loaded
Scale 9.50
add 5
Send 6
loaded" ] || fail "delayload: app.exe under wine: status $status: $out $(cat "$work/run.err")"
  finish
}

case "$mode" in
  mingw-x86 | mingw-x64 | clang-cl-x64) build_mode "$mode" ;;
  bad-input) bad_input ;;
  readme-x86) readme_x86 ;;
  delayload) delayload ;;
  *) echo "unknown mode: $mode"; exit 2 ;;
esac
