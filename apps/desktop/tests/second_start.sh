#!/usr/bin/env bash
# A start on a data folder that another process holds ends at once: the message in Chinese on
# standard error (and in a dialog, when there is a display), exit code 101, the folder as it was.
set -uo pipefail
app="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
data="$work/data/com.zarn.vessamond"
mkdir -p "$data"
echo kept >"$data/marker"
: >"$data/vessamond.lock"
listing() { (cd "$data" && find . -printf '%p %s %T@\n' | sort); }
before="$(listing)"
# flock stands in for the running application: it holds the folder's lock while the app starts.
env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  flock "$data/vessamond.lock" "$app" >"$work/out" 2>"$work/err"
code=$?
[ "$code" -eq 101 ] || { echo "exit code $code, expected 101" >&2; cat "$work/err" >&2; exit 1; }
expected="Vessamond 已在使用此数据目录（$data），不能再次启动。请切换到已打开的 Vessamond 窗口。"
[ "$(cat "$work/err")" = "$expected" ] || { echo "expected '$expected' on stderr, got:" >&2; cat "$work/err" >&2; exit 1; }
[ "$(listing)" = "$before" ] || { echo "the data folder changed" >&2; exit 1; }
echo "second start: $expected"
