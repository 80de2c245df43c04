#!/usr/bin/env bash
# Runs every benchmark under bench/: native ones from the build, TypeScript ones
# bundled next to the end-to-end packages (GUI ones under a virtual display).
# With ZORVANE_BENCH_SMOKE=1 each runs once on a tiny workload (the test command's
# check that none of them broke), within a time limit; the last line is then
# "bench: N passed, N failed". Names after the build folder run only those
# benchmarks (`idle`, `bench_ws_relay`).
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
shift || true
only=("$@")
wanted() {
  [ ${#only[@]} -eq 0 ] && return 0
  local n
  for n in "${only[@]}"; do [ "$n" = "$1" ] || [ "$n.bench" = "$1" ] && return 0; done
  return 1
}
export ZORVANE_BUILD_DIR="$PWD/$BUILD" ZORVANE_WEB_SRC="$PWD/web/src" QTWEBENGINE_DISABLE_SANDBOX=1
smoke=${ZORVANE_BENCH_SMOKE:-0}
limit=()
[ "$smoke" = 1 ] && limit=(timeout --kill-after=10 240)
out=tests/e2e/.bench
mkdir -p "$out"
passed=0
failed=()
for exe in "$BUILD"/bench_*; do
  name=$(basename "$exe")
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  case "$name" in bench_bare_* | bench_plain_page) continue ;; esac  # baselines, run by their benchmarks
  wanted "$name" || continue
  echo "== $name"
  if "${limit[@]}" "$exe"; then passed=$((passed + 1)); else failed+=("$name"); fi
done
for src in bench/*.bench.ts; do
  name=$(basename "$src" .ts)
  wanted "$name" || continue
  echo "== $name"
  if web/node_modules/.bin/esbuild "$src" --bundle --platform=node --format=esm --external:puppeteer-core --external:esbuild \
    --outfile="$out/$name.mjs" --log-level=warning \
    --banner:js="import { createRequire as createBenchRequire } from 'node:module'; const require = createBenchRequire(import.meta.url);" &&
    "${limit[@]}" scripts/with-keyring.sh xvfb-run -a -s "-screen 0 1920x1080x24" node --expose-gc "$out/$name.mjs"; then
    passed=$((passed + 1))
  else
    failed+=("$name")
  fi
done
# A benchmark that throws has no figures: say so and fail the run.
[ "$smoke" = 1 ] && echo "bench: ${passed} passed, ${#failed[@]} failed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed benchmarks: ${failed[*]}" >&2
  exit 1
fi
