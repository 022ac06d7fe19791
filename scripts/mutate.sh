#!/usr/bin/env bash
# Makes deliberate faults and checks that the tests catch them.
#
#   scripts/mutate.sh [patch...]     (default: every tests/mutations/*.patch)
#
# Each patch breaks the code in one small way. Its first lines say what it
# breaks and which test program catches it:
#
#   # fault: the .exp ignores an entry's internal name
#   # run: link_tests --gtest_filter=*ExpInterop*
#
# The work happens in a scratch copy of this tree (the files git knows, as
# they stand now, uncommitted changes included), built once and then again
# for each patch, so the tree itself is never touched. Set MUTATE_DIR to keep
# the copy, and its build, between runs. For each patch the script applies
# it, builds, runs the `run:` line, and reverses the patch (each `run:` line
# is first run on the unbroken tree, where it must pass). A patch is
# "caught" when the test program fails, and the failing tests are named;
# the script exits 1 when any patch was missed or did not apply or build.
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
patches=("$@")
if [ ${#patches[@]} -eq 0 ]; then
  patches=("$repo"/tests/mutations/*.patch)
fi
for p in "${patches[@]}"; do
  [ -f "$p" ] || { echo "no such patch: $p"; exit 2; }
done

scratch=${MUTATE_DIR:-}
if [ -z "$scratch" ]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/vortane-mutate.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
fi
mkdir -p "$scratch/src"
tree="$scratch/src"
# git apply works on the copy as on plain files, even when the scratch
# directory lies inside a repository.
export GIT_CEILING_DIRECTORIES="$scratch"

# Bring the copy up to date with the tree: git's files as they stand now.
# Only files that differ are copied, and they get a new time, so that the
# build sees every change (a patch reversed by the last run included).
while IFS= read -r -d '' f; do
  [ -f "$repo/$f" ] || continue
  if ! cmp -s "$repo/$f" "$tree/$f"; then
    mkdir -p "$tree/$(dirname "$f")"
    cp "$repo/$f" "$tree/$f"
  fi
done < <(cd "$repo" && git ls-files -z --cached --others --exclude-standard)

build="$scratch/build"
cmake -S "$tree" -B "$build" -G Ninja -DVORTANE_BENCH=OFF >/dev/null || exit 2
echo "building the unbroken tree in $build"
cmake --build "$build" -j2 >/dev/null || { echo "the unbroken tree does not build"; exit 2; }

# Every test program named must pass on the unbroken tree, or a failure
# under a patch would prove nothing.
runs=$(for p in "${patches[@]}"; do sed -n 's/^# run: //p' "$p" | head -n1; done | sort -u)
while IFS= read -r run; do
  read -r -a command <<<"$run"
  if ! (cd "$build" && "bin/${command[0]}" "${command[@]:1}") >"$scratch/unbroken.log" 2>&1; then
    echo "fails on the unbroken tree: $run (see $scratch/unbroken.log)"
    exit 2
  fi
done <<<"$runs"

missed=0
for p in "${patches[@]}"; do
  name=$(basename "$p" .patch)
  fault=$(sed -n 's/^# fault: //p' "$p" | head -n1)
  run=$(sed -n 's/^# run: //p' "$p" | head -n1)
  echo
  echo "== $name: $fault"
  if ! git -C "$tree" apply "$p"; then
    echo "   DOES NOT APPLY"
    missed=1
    continue
  fi
  log="$scratch/$name.log"
  if ! cmake --build "$build" -j2 >"$log" 2>&1; then
    echo "   DOES NOT BUILD (see $log)"
    missed=1
  else
    read -r -a command <<<"$run"
    if (cd "$build" && "bin/${command[0]}" "${command[@]:1}") >"$log" 2>&1; then
      echo "   MISSED: $run passed"
      missed=1
    else
      echo "   caught by: $run"
      sed -n 's/^\[  FAILED  \] \([A-Za-z][^ ,]*\).*/      \1/p' "$log" | sort -u
    fi
  fi
  git -C "$tree" apply -R "$p"
done
# The copy is left unbroken, its build one step behind the last reversal.
exit $missed
