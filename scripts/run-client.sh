#!/usr/bin/env bash
# Starts the client; with the default local service host, also the local
# stand-in of the service with a little demo data, whose certificate and demo
# password are kept in $BUILD/service-state so the next run signs in again.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
host=$(grep -E '^ZORVANE_SERVICE_HOST:' "$BUILD/CMakeCache.txt" | cut -d= -f2)
service_pid=""
if [ "$host" = "localhost:8443" ] && [ -f tests/service/package.json ]; then
  (cd tests/service && exec node_modules/.bin/tsx src/main.ts --port 8443 --demo --media --state "../../$BUILD/service-state") &
  service_pid=$!
  trap '[ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null' EXIT
fi
# The engine's sandbox refuses to run as root; only then is it switched off.
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  # A desktop session: saved sign-ins go to its own keyring.
  "$BUILD/zorvane"
else
  # No session bus, so no keyring: a development keyring under the build folder,
  # unlocked with a password kept beside it. For trying the client only.
  echo "no desktop session: saved sign-ins go to the development keyring in $BUILD/run-keyring"
  ZORVANE_KEYRING_DIR="$PWD/$BUILD/run-keyring" scripts/with-keyring.sh "$BUILD/zorvane"
fi
