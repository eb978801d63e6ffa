#!/usr/bin/env bash
# Starts the real desktop binary under Xvfb with a fresh data folder, waits until the page
# from the embedded store is drawn, and checks the workspace that start-up created. With the
# harness, the evidence folder is set through it first, so the window opens on the workspace.
#   smoke.sh <path to vessamond> [<path to ipc-harness>]
set -euo pipefail
app="$(realpath "$1")"
harness="${2:+$(realpath "$2")}"
here="$(cd "$(dirname "$0")" && pwd)"
for tool in xvfb-run import convert sqlite3; do
  command -v "$tool" >/dev/null || { echo "smoke: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
# The X server is the test machine's: one the application cannot reach (exit 75 from the inner
# part; seen once on a loaded machine) is started once more, with its own log shown. Any other
# failure ends the test at once.
for attempt in 1 2; do
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  code=0
  xvfb-run -a -e "$work/xvfb.log" -s "-screen 0 1600x1000x24" bash "$here/smoke-inner.sh" "$app" "$work" "$harness" ||
    code=$?
  [ "$code" -eq 75 ] && [ "$attempt" -eq 1 ] || exit "$code"
  echo "smoke: the X server could not be reached; its log:" >&2
  cat "$work/xvfb.log" >&2 || true
  rm -rf "$work"
done
