#!/usr/bin/env bash
# What -d costs: the default run (a .def and a .lib per DLL, with the real
# LINK) over every DLL of Wine's i386 directory, with -d and without, both
# without the pause after each library (-p); the goal is at most 1.5 times.
# The CPU time of vortane and its linker runs is printed too. Then the agreement of -d
# with Wine's own import libraries (describe_agreement.py).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
wine_dir=/usr/lib/i386-linux-gnu/wine/i386-windows
if [ ! -d "$wine_dir" ]; then
  echo "describe: $wine_dir is not installed (wine32)"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/bin/vortane" "$build/bin/LINK" "$work/"

# One run in a fresh directory: wall seconds, CPU seconds, libraries made.
run() {
  local out="$work/out-$1"
  shift
  rm -rf "$out" && mkdir "$out"
  local start end
  start=$(date +%s.%N)
  (cd "$out" && /usr/bin/time -f "%U %S" -o "$work/cpu" "$work/vortane" "$@" "$wine_dir/*.dll" > "$work/log" 2>&1) || true
  end=$(date +%s.%N)
  local libs
  libs=$(find "$out" -name '*.lib' | wc -l)
  echo "$start $end $libs $(tail -n 1 "$work/cpu")"
}

read -r s0 e0 n0 u0 k0 < <(run plain -p)
read -r s1 e1 n1 u1 k1 < <(run described -d -p)
python3 - "$s0" "$e0" "$n0" "$u0" "$k0" "$s1" "$e1" "$n1" "$u1" "$k1" <<'PY'
import sys
s0, e0, n0, u0, k0, s1, e1, n1, u1, k1 = map(float, sys.argv[1:])
plain = e0 - s0
described = e1 - s1
print(f"without -d: {int(n0)} libraries in {plain:.2f} s (CPU {u0 + k0:.2f} s)")
print(f"with -d:    {int(n1)} libraries in {described:.2f} s (CPU {u1 + k1:.2f} s)")
print(f"ratio {described / plain:.2f} (goal at most 1.5); CPU ratio {(u1 + k1) / (u0 + k0):.2f}")
PY

for arch in i386 x86_64; do
  python3 "$here/describe_agreement.py" "$build/bin/vortane" "$arch" --quiet || true
done
