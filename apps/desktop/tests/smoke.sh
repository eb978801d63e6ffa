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
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
exec xvfb-run -a -s "-screen 0 1600x1000x24" bash "$here/smoke-inner.sh" "$app" "$work" "$harness"
