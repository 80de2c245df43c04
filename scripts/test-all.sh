#!/usr/bin/env bash
# Runs every suite (format, type checks, native, page, service, end-to-end, the benchmarks
# on a tiny workload) and ends with one line
# "N passed, N failed" summing them all.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
export QTWEBENGINE_DISABLE_SANDBOX=1
total_pass=0
total_fail=0
status=0
logdir=$(mktemp -d)

add() { total_pass=$((total_pass + $1)); total_fail=$((total_fail + $2)); }

# Each suite's wall time, printed together before the summary (CI's time limit is on the whole run).
times=()
suite_start=$SECONDS
took() {
  times+=("$1 $((SECONDS - suite_start)) s")
  suite_start=$SECONDS
}

# Adds a runner's own last line "<tag>: N passed, N failed"; without one the run counts as one failure.
add_summary() {
  local line p f
  line=$(grep -E "^$1: [0-9]+ passed, [0-9]+ failed\$" "$2" | tail -n1)
  if [ -n "$line" ]; then
    read -r p f < <(sed -E "s/^$1: ([0-9]+) passed, ([0-9]+) failed\$/\\1 \\2/" <<<"$line")
    add "$p" "$f"
  else
    add 0 1
    status=1
  fi
}

# Formatting counts as one test.
echo "== format"
if bash scripts/format.sh --check; then
  add 1 0
else
  echo "not formatted: run make format"
  add 0 1
  status=1
fi
took format

# Type checks, one test per project: the page, the stand-ins and the end-to-end suite.
for dir in web tests/service tests/e2e; do
  echo "== types ($dir)"
  if (cd "$dir" && npx tsc --noEmit -p .); then
    add 1 0
  else
    echo "type errors in $dir"
    add 0 1
    status=1
  fi
done
took types

# The fuzz targets run beside the other suites; their result is added at the end.
bash scripts/run-fuzz.sh "$BUILD" >"$logdir/fuzz.log" 2>&1 &
fuzz_pid=$!

echo "== native (ctest)"
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" 2>&1 | tee "$logdir/ctest.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
line=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$logdir/ctest.log" | tail -n1)
if [ -n "$line" ]; then
  failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
  all=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
  add $((all - failed)) "$failed"
else
  status=1
fi
took native

# vitest projects: the page, the stand-in service and the end-to-end suite.
run_vitest() {
  local name=$1 dir=$2
  shift 2
  [ -f "$dir/package.json" ] || return 0
  echo "== $name (vitest)"
  (cd "$dir" && "$@" npx vitest run --reporter=default --reporter=json --outputFile="$logdir/$name.json") 2>&1 | tee "$logdir/$name.log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  if [ -f "$logdir/$name.json" ]; then
    # A file that failed outside its tests (a hook, an import) counts as one failed test.
    read -r p f < <(node -e 'const r=require(process.argv[1]);const broken=r.testResults.filter((t)=>t.status==="failed"&&!t.assertionResults.some((a)=>a.status==="failed")).length;console.log(r.numPassedTests, r.numFailedTests+broken)' "$logdir/$name.json")
    add "$p" "$f"
  else
    status=1
  fi
  took "$name"
}
run_vitest page web
run_vitest service tests/service
if [ -f tests/e2e/package.json ]; then
  export ZORVANE_CLIENT="$PWD/$BUILD/zorvane"
  export ZORVANE_BUILD_DIR="$PWD/$BUILD"
  # The real client under a virtual display, on a session bus of its own whose
  # Secret Service keeps a throwaway keyring.
  run_vitest e2e tests/e2e "$PWD/scripts/with-keyring.sh" xvfb-run -a -s "-screen 0 1920x1080x24"
fi

# Every benchmark once on a tiny workload, one test each: a change that breaks a
# benchmark fails here. Their figures are not looked at.
echo "== benchmarks (smoke)"
ZORVANE_BENCH_SMOKE=1 bash scripts/run-benchmarks.sh "$BUILD" 2>&1 | tee "$logdir/bench.log"
[ "${PIPESTATUS[0]}" -eq 0 ] || status=1
add_summary bench "$logdir/bench.log"
took benchmarks

wait "$fuzz_pid" || status=1
took "fuzz (after the rest)"
cat "$logdir/fuzz.log"
add_summary fuzz "$logdir/fuzz.log"

rm -rf "$logdir"
echo "suite times: $(IFS=';'; echo "${times[*]}" | sed 's/;/; /g')"
echo "${total_pass} passed, ${total_fail} failed"
exit $status
