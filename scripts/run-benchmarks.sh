#!/usr/bin/env bash
# Runs every benchmark under bench/: native ones from the build, TypeScript ones
# bundled next to the end-to-end packages (GUI ones under a virtual display).
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
export ZORVANE_BUILD_DIR="$PWD/$BUILD" ZORVANE_WEB_SRC="$PWD/web/src" QTWEBENGINE_DISABLE_SANDBOX=1
out=tests/e2e/.bench
mkdir -p "$out"
failed=()
for exe in "$BUILD"/bench_*; do
  name=$(basename "$exe")
  [ -f "$exe" ] && [ -x "$exe" ] || continue
  [ "$name" = bench_bare_webengine ] && continue  # the start-up baseline, run by its benchmark
  echo "== $name"
  "$exe" || failed+=("$name")
done
for src in bench/*.bench.ts; do
  name=$(basename "$src" .ts)
  echo "== $name"
  { web/node_modules/.bin/esbuild "$src" --bundle --platform=node --format=esm --external:puppeteer-core --external:esbuild \
    --outfile="$out/$name.mjs" --log-level=warning \
    --banner:js="import { createRequire as createBenchRequire } from 'node:module'; const require = createBenchRequire(import.meta.url);" &&
    scripts/with-keyring.sh xvfb-run -a -s "-screen 0 1920x1080x24" node --expose-gc "$out/$name.mjs"; } || failed+=("$name")
done
# A benchmark that throws has no figures: say so and fail the run.
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed benchmarks: ${failed[*]}" >&2
  exit 1
fi
