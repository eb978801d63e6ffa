#!/usr/bin/env bash
# Keys in the case editor of the real window (vessamond under Xvfb at 1440 x 900, keys sent with
# xdotool): the time from a key to its paint in a step's field, and whether "battery" typed at
# 30 ms a key and followed 0.3 s later by a click on 添加执行步骤 is stored whole.
#   bench/window/case-editor-keys.sh BUILD_DIR [RUNS]
# BUILD_DIR holds apps/desktop/vessamond, tests/support/ipc-harness/ipc-harness and
# bench/key_paint_probe (the bench preset builds all three).
set -euo pipefail
if [ "${1:-}" = --inner ]; then
  shift
  app="$1" harness="$2" probe="$3" work="$4" runs="$5"
  export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
  data="$XDG_DATA_HOME/com.zarn.vessamond"
  # As in the smoke test: root in a container without a GPU.
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
  export NO_AT_BRIDGE=1
  mkdir -p "$data" "$work/evidence"
  printf '{"id":1,"cmd":"set_archive_root","args":{"rootPath":"%s"}}\n' "$work/evidence" |
    "$harness" --data-dir "$data" >/dev/null
  "$app" >"$work/stdout.log" 2>"$work/stderr.log" &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
  window="$(xdotool search --sync --onlyvisible --name '^Vessamond')"
  sleep 4
  click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-1}"; }
  # Points of the window at 1440 x 900: the rail's 核例, 新建核例, 添加执行步骤 of an empty case,
  # the new step's 系统服务名称 and 添加执行步骤 below that step.
  new_step() {
    click 122 266
    click 1358 59 2
    click 360 417
    click 1248 694 0.5
  }
  new_step
  "$probe" "$window" "batterystatsdumpsys" 250
  xdotool key ctrl+s
  sleep 2
  lost=0
  for run in $(seq 1 "$runs"); do
    new_step
    xdotool type --delay 30 battery
    sleep 0.3
    click 360 641 1
    xdotool key ctrl+s
    sleep 2
    stored="$(sqlite3 "$data/vessamond.sqlite3" "SELECT draft_json FROM case_assets ORDER BY created_at DESC LIMIT 1")"
    typed="$(grep -o '"service":{[^}]*}}' <<<"$stored" | head -1)"
    if [[ "$typed" == *'"value":"battery"'* ]]; then
      echo "run $run: battery stored whole"
    else
      echo "run $run: battery NOT stored whole: ${typed:-no service input stored}"
      lost=$((lost + 1))
    fi
  done
  echo "lost keys in $lost of $runs runs"
  exit 0
fi
build="$(realpath "${1:?usage: case-editor-keys.sh BUILD_DIR [RUNS]}")"
runs="${2:-3}"
for tool in xvfb-run xdotool sqlite3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s "-screen 0 1440x900x24" bash "$0" --inner "$build/apps/desktop/vessamond" \
  "$build/tests/support/ipc-harness/ipc-harness" "$build/bench/key_paint_probe" "$work" "$runs"
