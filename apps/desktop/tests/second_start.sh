#!/usr/bin/env bash
# A start on a data folder that another process holds ends at once: the message in Chinese on
# standard error (and in a dialog, when there is a display), exit code 101, the folder as it was.
# The holder is flock(1) on the folder, or the ipc-harness whose folder then loses or gets a
# file named like a lock file: no file of the folder holds the lock.
#   second_start.sh <path to vessamond> <path to ipc-harness>
set -uo pipefail
app="$(realpath "$1")"
harness="$(realpath "$2")"
work="$(mktemp -d)"
holder=""
stop_holder() {
  [ -n "$holder" ] || return 0
  exec 3>&-
  wait "$holder" 2>/dev/null
  holder=""
}
trap 'stop_holder; rm -rf "$work"' EXIT
data="$work/data/com.zarn.vessamond"
listing() { (cd "$data" && find . -printf '%p %s %T@\n' | sort); }
fail() { echo "$case: $*" >&2; exit 1; }
expected="Vessamond 已在使用此数据目录（$data），不能再次启动。请切换到已打开的 Vessamond 窗口。"

start_second() {
  local before code
  before="$(listing)"
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    "$@" "$app" >"$work/out" 2>"$work/err"
  code=$?
  [ "$code" -eq 101 ] || fail "exit code $code, expected 101; stderr: $(cat "$work/err")"
  [ "$(cat "$work/err")" = "$expected" ] || fail "expected '$expected' on stderr, got: $(cat "$work/err")"
  [ "$(listing)" = "$before" ] || fail "the data folder changed"
}

# The harness holds the folder from its first answer on, until its input ends.
start_harness() {
  rm -f "$work/in"
  mkfifo "$work/in"
  "$harness" --data-dir "$data" <"$work/in" >"$work/harness.out" 2>"$work/harness.err" &
  holder=$!
  exec 3>"$work/in"
  echo '{"id":1,"cmd":"bootstrap_workspace","args":{}}' >&3
  for _ in $(seq 1 300); do
    grep -q '"id":1,"ok":true' "$work/harness.out" && return 0
    kill -0 "$holder" 2>/dev/null || break
    sleep 0.1
  done
  fail "the harness did not start: $(cat "$work/harness.err")"
}

case="flock on the folder"
mkdir -p "$data"
echo kept >"$data/marker"
start_second flock "$data"

case="lock file removed"
start_harness
: >"$data/vessamond.lock"
rm "$data/vessamond.lock"
start_second

case="lock file replaced"
echo other >"$work/other"
mv "$work/other" "$data/vessamond.lock"
start_second
stop_holder
echo "second start: $expected"
