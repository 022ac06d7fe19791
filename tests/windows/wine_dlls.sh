#!/usr/bin/env bash
# The Windows build (x86 or x64) under wine against the Linux build on every
# DLL of Wine's own: `vortane -e -r *.dll` in Wine's x86_64 and i386
# directories prints the same (line ends and paths normalised), and the
# default run over a sample of 28 DLLs of each makes byte-identical .def and
# .lib files. One Windows process per directory.
#   tests/windows/wine_dlls.sh SRC x86|x64 LINUX_BIN
set -uo pipefail
src=$1 arch=$2 linux_bin=$3
. "$src/tests/windows/common.sh"
per_dir=28

mkdir -p "$work/bin" "$work/out"
cp "$win_bin/vortane.exe" "$win_bin/LINK.exe" "$work/bin/"
libs=0
for dir in /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/i386-linux-gnu/wine/i386-windows; do
  name=$(basename "$dir")
  if ! ls "$dir"/*.dll >/dev/null 2>&1; then
    fail "$dir holds no DLL (make deps installs wine64 and wine32:i386)"
    continue
  fi

  # Every DLL listed, with the header.
  (cd "$dir" && "$linux_bin/vortane" -e -r '*.dll') >"$work/out/$name.linux"
  (cd "$dir" && win "$work/bin/vortane.exe" -e -r '*.dll') >"$work/out/$name.win"
  # Windows matches *.dll against the short names too, so it lists x.dll16
  # (short name X~1.DLL) as well: those entries are set apart, and must be
  # all that the Windows build lists beyond the Linux build.
  normalise <"$work/out/$name.win" | awk -v extra="$work/out/$name.extra" '
    { line[NR] = $0 }
    END {
      keep = 1
      for (i = 1; i <= NR; i++) {
        if (line[i] == "" && line[i + 1] ~ /^   Processing:/) {
          name = line[i + 1]; sub(/^   Processing: */, "", name)
          keep = tolower(name) ~ /\.dll$/
          if (!keep) print name > extra
        }
        if (keep) print line[i]
      }
    }' >"$work/out/$name.win.dll"
  same_output "the listing of $dir" "$work/out/$name.linux" "$work/out/$name.win.dll"
  if [ -s "$work/out/$name.extra" ]; then
    odd=$(grep -viE '\.dll[^.\/]+$' "$work/out/$name.extra")
    [ -z "$odd" ] || fail "the Windows build listed names that *.dll matches by no short name: $odd"
    echo "$name: $(wc -l <"$work/out/$name.extra") DLLs matched by their short names (x.dll16) set apart"
  fi
  listed=$(grep -c 'Processing:' "$work/out/$name.win")
  echo "$name: $listed DLLs listed"
  [ "$listed" -ge 300 ] || fail "only $listed DLLs of $dir were listed"

  # The default run over every k-th DLL, by both builds side by side.
  mapfile -t all < <(cd "$dir" && ls -- *.dll | LC_ALL=C sort)
  step=$(( ${#all[@]} / per_dir ))
  linux_specs=() win_specs=()
  for ((i = 0; i < per_dir; i++)); do
    dll=${all[i * step]}
    linux_specs+=("$dir/$dll")
    win_specs+=("Z:${dir//\//\\}\\$dll")
  done
  mkdir "$work/$name.linux" "$work/$name.win"
  (cd "$work/$name.linux" && "$linux_bin/vortane" -p "${linux_specs[@]}") >"$work/out/$name.lib.linux" &
  (cd "$work/$name.win" && win "$work/bin/vortane.exe" -p "${win_specs[@]}") >"$work/out/$name.lib.win"
  wait
  same_output "the default run in $dir" "$work/out/$name.lib.linux" "$work/out/$name.lib.win"
  made_linux=$(cd "$work/$name.linux" && ls)
  made_win=$(cd "$work/$name.win" && ls)
  [ "$made_linux" = "$made_win" ] ||
    fail "$name: the Windows build made other files than the Linux build: $(diff <(echo "$made_linux") <(echo "$made_win") | head -n 5)"
  for f in $made_linux; do
    [ -e "$work/$name.win/$f" ] && same_bytes "$work/$name.linux/$f" "$work/$name.win/$f" "$name"
  done
  n=$(cd "$work/$name.win" && ls -- *.lib 2>/dev/null | wc -l)
  echo "$name: $n libraries compared"
  libs=$((libs + n))
done
[ "$libs" -ge 50 ] || fail "only $libs libraries were compared (at least 50 were to be)"
finish
