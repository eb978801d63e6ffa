#!/usr/bin/env bash
# A data folder that cannot be created ends start-up with the shell's setup message, the
# file system's error and the folder, exit code 101, and no database file.
set -uo pipefail
app="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
echo "not a folder" >"$work/blocker"
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
XDG_DATA_HOME="$work/blocker/data" XDG_CACHE_HOME="$work/cache" timeout 60 xvfb-run -a "$app" >"$work/out" 2>"$work/err"
code=$?
[ "$code" -eq 101 ] || { echo "exit code $code, expected 101" >&2; cat "$work/err" >&2; exit 1; }
expected="Failed to setup app: error encountered during setup hook: Not a directory ($work/blocker/data/com.zarn.vessamond)"
grep -qxF "$expected" "$work/err" || { echo "expected '$expected' on stderr, got:" >&2; cat "$work/err" >&2; exit 1; }
[ -z "$(find "$work" -name 'vessamond.sqlite3*')" ] || { echo "a database file was created" >&2; exit 1; }
echo "setup failure: $expected"
