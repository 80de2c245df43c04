#!/usr/bin/env bash
# Runs a command on a session bus of its own, where gnome-keyring-daemon serves
# the Secret Service from a throwaway keyring unlocked with a throwaway password.
#   scripts/with-keyring.sh COMMAND [ARGS...]
# With ZORVANE_KEYRING_DIR set, the keyring lives there and outlasts the command
# (the password is then kept beside it, so the next run can unlock it again).
set -euo pipefail
if [ -z "${ZORVANE_OWN_BUS:-}" ]; then
  ZORVANE_OWN_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
unset ZORVANE_OWN_BUS

run=$(mktemp -d)
keep=${ZORVANE_KEYRING_DIR:-}
store=${keep:-$run/keyrings}
mkdir -p "$store" "$run/runtime"
chmod 700 "$store" "$run/runtime"
if [ -n "$keep" ] && [ -f "$store/.password" ]; then
  password=$(cat "$store/.password")
else
  password=$(head -c 18 /dev/urandom | base64)
  [ -n "$keep" ] && (umask 077 && printf '%s' "$password" >"$store/.password")
fi

# The daemon keeps its keyrings in $XDG_DATA_HOME/keyrings; only it sees this folder.
printf '%s' "$password" | XDG_DATA_HOME="$run/data" XDG_RUNTIME_DIR="$run/runtime" \
  bash -c 'mkdir -p "$XDG_DATA_HOME" && ln -sfn "$1" "$XDG_DATA_HOME/keyrings" &&
    exec gnome-keyring-daemon --foreground --unlock --components=secrets' _ "$store" >"$run/daemon.log" 2>&1 &
daemon=$!
cleanup() {
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT

# Ask the bus who owns the name; reading a property of the service instead
# would start a second daemon by activation.
owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
}
for _ in $(seq 200); do
  owned && break
  kill -0 "$daemon" 2>/dev/null || { cat "$run/daemon.log" >&2; echo "gnome-keyring-daemon did not start" >&2; exit 1; }
  sleep 0.05
done
owned || { echo "the Secret Service did not appear on the bus" >&2; exit 1; }
"$@"
