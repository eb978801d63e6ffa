#!/usr/bin/env bash
# Without a display the shell cannot run: one message beginning "failed to run Vessamond"
# on standard error, exit code 101, and no workspace created.
set -uo pipefail
app="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" "$app" >"$work/out" 2>"$work/err"
code=$?
[ "$code" -eq 101 ] || { echo "exit code $code, expected 101" >&2; cat "$work/err" >&2; exit 1; }
grep -q '^failed to run Vessamond: ' "$work/err" || { echo "unexpected stderr:" >&2; cat "$work/err" >&2; exit 1; }
[ ! -e "$work/data" ] || { echo "the workspace was touched" >&2; exit 1; }
echo "no display: $(head -n1 "$work/err")"
