#!/usr/bin/env bash
# Runs every benchmark script in this folder against the build in $1, then
# the report: every comparison with a peer in one interleaved run, as one
# table (printed, and written to $1/bench/report.md) and one plot
# ($1/bench/scaling.png).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for script in "$here"/*.sh; do
  [ "$(basename "$script")" = run.sh ] && continue
  echo "== $(basename "$script" .sh)"
  bash "$script" "$build"
done
echo "== report"
python3 "$here/report.py" "$build"
