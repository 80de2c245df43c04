#!/usr/bin/env bash
# Runs every fuzz target of the build from its seeds, for its share of a total
# of FUZZ_TOTAL_SECONDS (default 240, at least 10 s each) or for FUZZ_SECONDS each
# when that is set; new inputs go to a scratch folder, a crashing one is kept and
# named. Prints "fuzz: N passed, N failed" (one per target) and fails when one crashed.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass=0
fail=0
targets=("$BUILD"/fuzz/*_fuzz)
if [ ! -x "${targets[0]}" ]; then
  echo "no fuzz target was built under $BUILD/fuzz"
  echo "fuzz: 0 passed, 1 failed"
  exit 1
fi
# The suite's wall time stays the same however many targets there are.
share=$((${FUZZ_TOTAL_SECONDS:-240} / ${#targets[@]}))
seconds=${FUZZ_SECONDS:-$((share < 10 ? 10 : share))}
for target in "${targets[@]}"; do
  name=$(basename "$target" _fuzz)
  mkdir -p "$work/$name" "$BUILD/fuzz/crashes"
  echo "== fuzz $name (${seconds} s)"
  if "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$BUILD/fuzz/crashes/$name-" "$work/$name" "tests/fuzz/seeds/$name" >"$work/$name.log" 2>&1; then
    pass=$((pass + 1))
    grep -E '^#[0-9]+' "$work/$name.log" | tail -n 1
    grep -E '^stat::' "$work/$name.log"
  else
    fail=$((fail + 1))
    tail -n 60 "$work/$name.log"
    echo "fuzz $name failed; its input is in $BUILD/fuzz/crashes/"
  fi
done
echo "fuzz: ${pass} passed, ${fail} failed"
[ "$fail" -eq 0 ]
