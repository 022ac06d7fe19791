#!/usr/bin/env bash
# Compares what two builds of vortane print and make, byte for byte, over
# every DLL of Wine's (i386 and x86_64) and the sample:
#
#   scripts/compare-outputs.sh BEFORE_BIN AFTER_BIN [SAMPLE_DLL]
#
# Each BIN is a directory holding vortane and LINK (build/bin). For each
# build and each folder of DLLs it lists the exports and the header and
# makes every library (-e -r -m -p), then lists again with -x and makes the
# -d libraries; the listings, the .def and the .lib files are compared.
# Exits 1 at the first difference, naming the file.
set -euo pipefail

before=$(cd "$1" && pwd)
after=$(cd "$2" && pwd)
sample=${3:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/vortane-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT

inputs=()
for d in /usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/x86_64-linux-gnu/wine/x86_64-windows; do
  [ -d "$d" ] && inputs+=("$d")
done
if [ -n "$sample" ]; then
  mkdir -p "$work/sample" && cp "$sample" "$work/sample/"
  inputs+=("$work/sample")
fi

run() {  # run BIN OUT DIR ARGS...
  local bin=$1 out=$2 dir=$3
  shift 3
  mkdir -p "$out"
  # Only images: Wine's folders also hold import libraries and specs.
  local files=()
  for f in "$dir"/*.dll "$dir"/*.drv "$dir"/*.exe; do
    [ -f "$f" ] && [ "$(head -c 2 "$f")" = "MZ" ] && files+=("$f")
  done
  (cd "$out" && "$bin/vortane" "$@" "${files[@]}" > listing.txt || true)
}

count=0
for dir in "${inputs[@]}"; do
  name=$(basename "$dir")
  for mode in plain describe; do
    args=(-e -r -m -p)
    [ "$mode" = describe ] && args=(-d -x -p)
    run "$before" "$work/before/$name-$mode" "$dir" "${args[@]}"
    run "$after" "$work/after/$name-$mode" "$dir" "${args[@]}"
    # The listings name the same files; the paths printed are the same.
    if ! diff -r -q "$work/before/$name-$mode" "$work/after/$name-$mode" > "$work/diff.txt"; then
      echo "DIFFERENT ($name, $mode):"
      head -20 "$work/diff.txt"
      exit 1
    fi
    n=$(ls "$work/after/$name-$mode" | wc -l)
    count=$((count + n))
    echo "same: $name ($mode): $n files"
  done
done
echo "all $count files byte-identical"
