#!/usr/bin/env bash
# The README's examples, run as they stand: the blocks of one section that
# tests/support/readme-blocks.py takes out of it, as one script, in a
# scratch clone (the source tree's cmake/, the build tree as build/) with a
# HOME of its own, so that everything they write stays in a temporary
# directory.
#
#   bash tests/readme.sh SOURCE_DIR BUILD_DIR SECTION
#
# SECTION quick-start: every command must end well, and the files and lines
# the README promises must be there. SECTION cmake is checked further by
# tests/cmake_package.sh readme-x86, which runs this script with README_WORK
# naming the directory to work in (kept for its checks); the script's output
# is then in README_WORK/out.
#
# A block that runs a 32-bit Windows program is left out, saying why, where
# the host cannot run one (exit 77 once the rest has passed).
set -uo pipefail
src=$1 build=$2 section=$3
if [ -n "${README_WORK:-}" ]; then
  work=$README_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

command -v python3 >/dev/null || { echo "skipped: python3 is not installed"; exit 77; }
python3 "$src/tests/support/readme-blocks.py" "$src/README.md" "$section" >"$work/script.sh" ||
  { echo "FAIL: the README's $section blocks could not be taken out"; exit 1; }

mkdir -p "$work/clone" "$work/home"
ln -sfn "$src/cmake" "$work/clone/cmake"
ln -sfn "$build" "$work/clone/build"

# Defined for the script: whether a block that runs a 32-bit Windows
# program may run here; where it may not, the reason is kept.
cat >"$work/prelude.sh" <<EOF
set -eo pipefail
readme_runs_x86() {
  local why
  if why=\$(bash "$src/tests/support/windows-run.sh" can-run x86 2>&1); then return 0; fi
  echo "\$why" >>"$work/skipped"
  return 1
}
EOF
rm -f "$work/skipped"
status=0
(cd "$work/clone" && HOME=$work/home bash -c "source '$work/prelude.sh'; source '$work/script.sh'") \
  >"$work/out" 2>"$work/err" || status=$?
if [ "$status" != 0 ]; then
  echo "--- the script"; cat "$work/script.sh"
  echo "--- its output"; cat "$work/out"
  echo "--- its standard error"; cat "$work/err"
  echo "FAIL: the README's $section commands ended with status $status"
  exit 1
fi

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# What the quick start says it makes.
if [ "$section" = quick-start ]; then
  try=$work/home/vortane-try
  for f in sample.def sample.lib calc.def calc.lib libs/x64/sample.def libs/x64/sample.lib libs/x86/calc.def \
           libs/x86/calc.lib; do
    [ -s "$try/$f" ] || fail "no $f in the scratch folder"
  done
  for entry in 'Add@8 == Add' 'Counter DATA' 'Sub' 'Sub@0 == Sub'; do
    grep -qx "    $entry"$'\r' "$try/calc.def" || fail "calc.def has no entry \"$entry\""
  done
  for line in 'sample.dll x64 5 exports' 'calc.dll x86 3 exports'; do
    grep -qx "$line" "$work/out" || fail "the JSON example printed no \"$line\""
  done
fi

if [ "$failures" -ne 0 ]; then
  echo "--- its output"; cat "$work/out"
  exit 1
fi
if [ -s "$work/skipped" ]; then
  echo "skipped: ran all but a 32-bit Windows program: $(sort -u "$work/skipped" | paste -sd ' ')"
  exit 77
fi
echo "the README's $section commands ran as written"
