#!/usr/bin/env bash
# The Windows build (x86 or x64) under wine against the Linux build, on the
# same inputs in the same directory: the same output (line ends and the
# printed paths normalised), the same exit status, byte-identical .def and
# .lib files. Cases: the sample; a non-ASCII name; the scan order of a tree
# with mixed-case names; a tree deeper than MAX_PATH; names a shell would
# read. Then what LINK.exe is started: a probe planted in the current
# directory (and reachable through relative PATH entries) never runs, and a
# probe beside vortane.exe receives every hostile name as one argument.
#   tests/windows/runs_like_linux.sh SRC x86|x64 LINUX_BIN SAMPLE_DLL
set -uo pipefail
src=$1 arch=$2 linux_bin=$3 sample=$4
. "$src/tests/windows/common.sh"

mkdir -p "$work/bin" "$work/run" "$work/out"
cp "$win_bin/vortane.exe" "$win_bin/LINK.exe" "$work/bin/"
cd "$work/run"

# both NAME ARGS...: runs the Linux build, then the Windows build, with ARGS
# in $work/run; compares their output and status, and the .def and .lib
# files each left there (which are then moved away).
both() {
  local name=$1 status_linux status_win f
  shift
  "$linux_bin/vortane" "$@" >"$work/out/$name.linux"
  status_linux=$?
  mkdir -p "$work/out/$name.linux.files" "$work/out/$name.win.files"
  for f in *.def *.lib; do [ -e "$f" ] && mv "$f" "$work/out/$name.linux.files/"; done
  win "$work/bin/vortane.exe" "$@" >"$work/out/$name.win"
  status_win=$?
  for f in *.def *.lib; do [ -e "$f" ] && mv "$f" "$work/out/$name.win.files/"; done
  [ "$status_linux" -eq "$status_win" ] || fail "$name: status $status_win, the Linux build's $status_linux"
  same_output "$name" "$work/out/$name.linux" "$work/out/$name.win"
  local linux_files win_files
  linux_files=$(cd "$work/out/$name.linux.files" && ls)
  win_files=$(cd "$work/out/$name.win.files" && ls)
  [ "$linux_files" = "$win_files" ] ||
    fail "$name: the Windows build made [$win_files], the Linux build [$linux_files]"
  for f in $linux_files; do
    [ -e "$work/out/$name.win.files/$f" ] &&
      same_bytes "$work/out/$name.linux.files/$f" "$work/out/$name.win.files/$f" "$name"
  done
}

# The sample and a name outside every ANSI code page.
cp "$sample" sample.dll
cp "$sample" 日本.dll
both listing -e -r sample.dll
both library -p sample.dll
both unicode-listing -e 日本.dll
both unicode-library -p 日本.dll
# The long forms, -i going on past a spec that fails, and a fault of the
# command line under -j (one JSON object on standard output).
both keep-going --keep-going --exports --no-pause missing.dll sample.dll
both json-fault -j -e -q
grep -q 'Close' "$work/out/keep-going.win" || fail "--keep-going did not go on to sample.dll"
normalise <"$work/out/json-fault.win" | grep -qx '{"error": "Invalid switch .q. - Use ? for help"}' ||
  fail "-j -e -q did not give one JSON object"
grep -q 'Processing:.*日本\.dll' "$work/out/unicode-listing.win" || fail "日本.dll was not listed"
[ -s "$work/out/unicode-library.win.files/日本.lib" ] || fail "日本.dll got no library"
rm -f sample.dll 日本.dll

# The scan order: names of either case, made in no sorted order, in a tree;
# non-ASCII ones sort by their bytes, not by the file system's case folding
# or its UTF-16 order.
mkdir -p order/sub2 order/Sub1 order/a.d
for n in order/b.dll order/A.dll order/_u.dll order/Zeta.dll order/c.DLL order/sub2/y.dll \
         order/Sub1/X.dll order/Sub1/w.dll order/a.d/v.dll \
         order/éa.dll order/Éb.dll order/😀.dll order/Ｚ.dll; do
  cp "$sample" "$n"
done
both order -e -l -s -x 'order/*'

# A tree deeper than MAX_PATH: its DLL is listed and gets its library.
deep=deep
for i in $(seq 1 20); do deep=$deep/directory_level_$i; done
mkdir -p "$deep"
cp "$sample" "$deep/deepest.dll"
[ "${#deep}" -gt 300 ] || fail "the deep tree is only ${#deep} characters deep"
both deep -e -m -p -s 'deep/*'
grep -q 'Processing:.*deepest\.dll' "$work/out/deep.win" || fail "the DLL deeper than MAX_PATH was not listed"
[ -s "$work/out/deep.win.files/deepest.lib" ] || fail "the DLL deeper than MAX_PATH got no library"
rm -rf order deep

# Names a command interpreter would read: one run lists them all, one makes
# their libraries.
hostile=("a&b.dll" "semi;colon.dll" "%PATH%.dll" "caret^.dll" "bang!.dll" "with space.dll" "日本.dll")
for n in "${hostile[@]}"; do cp "$sample" "$n"; done
both hostile-listing -e "${hostile[@]}"
both hostile-library -l -p "${hostile[@]}"

# The probe that stands in for LINK.exe.
"$cxx" -O1 -municode -static -o "$work/probe.exe" "$src/tests/windows/probe/link_probe.cc" ||
  { fail "the probe did not build"; finish; }

# Beside vortane.exe: it receives each name as one argument, untouched.
mkdir "$work/probe-bin"
cp "$work/bin/vortane.exe" "$work/probe-bin/"
cp "$work/probe.exe" "$work/probe-bin/LINK.exe"
win "$work/probe-bin/vortane.exe" -l "${hostile[@]}" >"$work/out/probe"
status=$?
[ "$status" -eq 0 ] || fail "the run with the probe beside vortane.exe ended with $status"
expected=""
for n in "${hostile[@]}"; do
  b=${n%.dll}
  expected+="LINK"$'\n'"-lib"$'\n'"-nologo"$'\n'"-machine:x64"$'\n'"-out:$b.lib"$'\n'"-def:$b.def"$'\n'$'\n'
done
if [ "$(cat probe-args.txt 2>/dev/null; echo .)" != "$expected." ]; then
  fail "the probe beside vortane.exe was not started with each name as one argument"
  diff <(printf '%s' "$expected") probe-args.txt | head -n 20
fi
rm -f probe-args.txt ./*.def ./*.lib

# In the current directory, and in relative PATH entries: never started.
mkdir "$work/lonely-bin" sub
cp "$work/bin/vortane.exe" "$work/lonely-bin/"
cp "$work/probe.exe" LINK.exe
cp "$work/probe.exe" sub/LINK.exe
cp "$sample" sample.dll
WINEPATH='.;sub' win "$work/lonely-bin/vortane.exe" sample.dll >"$work/out/planted"
status=$?
[ ! -e probe-args.txt ] && [ ! -e sub/probe-args.txt ] || fail "a LINK.exe of the current directory was started"
[ "$status" -eq 2 ] || fail "with no linker beside vortane.exe the status is $status, not 2"
printf '\n?Required image (LINK) not in PATH\n' | cmp -s - <(normalise <"$work/out/planted") ||
  { fail "with no linker beside vortane.exe the message is not that of a missing linker"; cat "$work/out/planted"; }
[ ! -e sample.def ] || fail "with no linker a .def was written"

finish
