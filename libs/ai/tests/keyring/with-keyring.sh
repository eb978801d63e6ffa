#!/bin/sh
# Runs a command on a private session bus with a fresh, unlocked keyring of its own, so tests
# never touch the user's keyring.
set -eu
dir=$(mktemp -d "${TMPDIR:-/tmp}/vessamond-keyring-XXXXXX")
trap 'rm -rf "$dir"' EXIT
export XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c \
  'printf %s vessamond-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "$@"' sh "$@" \
  2> "$dir/bus.log" || { status=$?; grep -v -e "fd limit" -e "discover_other_daemon" "$dir/bus.log" >&2 || true; exit $status; }
grep -v -e "fd limit" -e "discover_other_daemon" "$dir/bus.log" >&2 || true
