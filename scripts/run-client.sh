#!/usr/bin/env bash
# Starts the client; with the default local service host, also the local
# stand-in of the service with a little demo data.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
host=$(grep -E '^ZORVANE_SERVICE_HOST:' "$BUILD/CMakeCache.txt" | cut -d= -f2)
service_pid=""
if [ "$host" = "localhost:8443" ] && [ -f tests/service/package.json ]; then
  (cd tests/service && exec npx tsx src/main.ts --port 8443 --demo) &
  service_pid=$!
  trap '[ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null' EXIT
fi
# The engine's sandbox refuses to run as root; only then is it switched off.
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
"$BUILD/zorvane"
