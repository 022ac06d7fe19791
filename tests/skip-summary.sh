#!/usr/bin/env bash
# After a ctest run: what was skipped and why, one line per reason, read from
# the run's log. A skip without a reason is reported as such, so that a test
# can never stop proving something in silence.
#   bash tests/skip-summary.sh build
log="${1:-build}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); sub(/  #.*/, "", name)
                             reason = ""; skipped = 0; next_is_reason = 0; next }
  next_is_reason { reason = $0; next_is_reason = 0 }
  /: Skipped$/ { next_is_reason = 1 }
  /^skipped: / { reason = substr($0, 10); skipped = 1 }
  /^\[  SKIPPED \] / { skipped = 1 }
  /^<end of output>$/ {
    if (skipped) {
      if (reason == "") reason = "(no reason given)"
      count[reason]++
      names[reason] = names[reason] (count[reason] > 1 ? ", " : "") name
      total++
    }
    skipped = 0
  }
  END {
    if (!total) { print "Skipped: none."; exit }
    printf "Skipped: %d test%s.\n", total, (total > 1 ? "s" : "")
    for (r in count) printf "  %d: %s -- %s\n", count[r], r, names[r]
  }
' "$log"
