#!/usr/bin/env bash
# Starts the client; with the default local service host, also the local
# stand-in of the service with a little demo data, whose certificate and demo
# password are kept in $BUILD/service-state so the next run signs in again.
# The demo sign-in is printed last, once the client's start-up output has settled.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
host=$(grep -E '^ZORVANE_SERVICE_HOST:' "$BUILD/CMakeCache.txt" | cut -d= -f2)
service_pid=""
service_log="$BUILD/service.log"
demo=""
if [ "$host" = "localhost:8443" ] && [ -f tests/service/package.json ]; then
  (cd tests/service && exec node_modules/.bin/tsx src/main.ts --port 8443 --demo --media --state "../../$BUILD/service-state") \
    >"$service_log" 2>&1 &
  service_pid=$!
  trap '[ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null' EXIT
  # The client's first request must find the stand-in listening.
  for _ in $(seq 600); do
    grep -q '^service ready ' "$service_log" && break
    kill -0 "$service_pid" 2>/dev/null || { cat "$service_log" >&2; exit 1; }
    sleep 0.1
  done
  demo=$(grep -m1 '^demo sign-in: ' "$service_log" || true)
fi
# The engine's sandbox refuses to run as root; only then is it switched off.
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
# The engine's report of its own start-up parameters says nothing to a user.
export QT_LOGGING_RULES="${QT_LOGGING_RULES:-qt.webenginecontext.info=false}"
# The log goes through a pipe below; keep its colours on a terminal.
[ -t 1 ] && export ZORVANE_LOG_STYLE="${ZORVANE_LOG_STYLE:-always}"

# Passes the client's output through; the first time it has been quiet for two
# seconds, prints the demo sign-in below it, where a new user sees it.
show_demo_when_settled() {
  local line shown=""
  while :; do
    if IFS= read -r -t 2 line; then
      printf '%s\n' "$line"
    elif [ $? -gt 128 ]; then
      if [ -z "$shown" ] && [ -n "$demo" ]; then
        printf '\n%s\n(the stand-in service logs to %s)\n\n' "$demo" "$service_log"
        shown=1
      fi
    else
      break
    fi
  done
}

if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  # A desktop session: saved sign-ins go to its own keyring.
  "$BUILD/zorvane" 2>&1 | show_demo_when_settled
else
  # No session bus, so no keyring: a development keyring under the build folder,
  # unlocked with a password kept beside it. For trying the client only.
  echo "no desktop session: saved sign-ins go to the development keyring in $BUILD/run-keyring"
  ZORVANE_KEYRING_DIR="$PWD/$BUILD/run-keyring" scripts/with-keyring.sh "$BUILD/zorvane" 2>&1 | show_demo_when_settled
fi
