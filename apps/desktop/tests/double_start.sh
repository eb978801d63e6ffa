#!/usr/bin/env bash
# Two starts of the desktop binary 0.1 s apart under Xvfb, on a fresh data folder and on an
# existing workspace: one runs, the other shows the in-use message in a dialog and on standard
# error, and exits with 101 once the dialog is closed.
#   double_start.sh <path to vessamond> <path to ipc-harness> [<folder to keep the screenshots in>]
set -uo pipefail
app="$(realpath "$1")"
harness="$(realpath "$2")"
shots="${3:+$(realpath "$3")}"
if [ -z "${DOUBLE_START_DISPLAY:-}" ]; then
  for tool in xvfb-run xdotool import; do
    command -v "$tool" >/dev/null || { echo "double start: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
  done
  exec xvfb-run -a -s "-screen 0 1600x1000x24" env DOUBLE_START_DISPLAY=1 bash "$0" "$app" "$harness" "$shots"
fi

export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
work="$(mktemp -d)"
pids=()
stop_all() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT
fail() {
  echo "double start, $case: $*" >&2
  for n in a b; do echo "--- stderr of start $n ---" >&2; cat "$work/$case/$n.err" >&2 2>/dev/null; done
  exit 1
}

for case in fresh existing; do
  root="$work/$case"
  data="$root/data/com.zarn.vessamond"
  mkdir -p "$root"
  if [ "$case" = existing ]; then
    mkdir -p "$data"
    echo '{"id":1,"cmd":"bootstrap_workspace","args":{}}' | "$harness" --data-dir "$data" >/dev/null 2>"$root/harness.err" ||
      fail "the harness failed: $(cat "$root/harness.err")"
  fi
  expected="Vessamond 已在使用此数据目录（$data），不能再次启动。请切换到已打开的 Vessamond 窗口。"
  export XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache"
  "$app" >"$root/a.out" 2>"$root/a.err" &
  a=$!
  sleep 0.1
  "$app" >"$root/b.out" 2>"$root/b.err" &
  b=$!
  pids=("$a" "$b")

  # The loser is the start that says the folder is in use; its dialog stays until closed.
  loser="" winner="" dialog=""
  for _ in $(seq 1 240); do
    if grep -qxF "$expected" "$root/a.err"; then
      loser=$a winner=$b
    elif grep -qxF "$expected" "$root/b.err"; then
      loser=$b winner=$a
    fi
    if [ -n "$loser" ]; then
      dialog="$(xdotool search --all --onlyvisible --pid "$loser" --name '^Vessamond$' 2>/dev/null | head -n1)"
      [ -n "$dialog" ] && break
    fi
    kill -0 "$a" 2>/dev/null && kill -0 "$b" 2>/dev/null || fail "a start ended without a dialog"
    sleep 0.5
  done
  [ -n "$dialog" ] || fail "no start showed the in-use dialog"
  # Without a window manager the window raised last is on top, and the winner's window comes up
  # (and may be raised) meanwhile: the dialog is raised until a screenshot shows it. The dialog's
  # own grey (246,245,244) is then inside its frame.
  eval "$(xdotool getwindowgeometry --shell "$dialog")"
  [ "$WIDTH" -gt 200 ] && [ "$HEIGHT" -gt 80 ] || fail "the dialog is ${WIDTH}x${HEIGHT}"
  shown=0
  for _ in $(seq 1 60); do
    xdotool windowraise "$dialog"
    sleep 0.5
    import -window root "$root/screen.png" 2>/dev/null || continue
    pixel="$(convert "$root/screen.png" -format "%[fx:int(255*p{$((X + 4)),$((Y + 4))}.r)],%[fx:int(255*p{$((X + 4)),$((Y + 4))}.g)],%[fx:int(255*p{$((X + 4)),$((Y + 4))}.b)]" info:)"
    [ "$pixel" = "246,245,244" ] && { shown=1; break; }
  done
  [ "$shown" = 1 ] || fail "the dialog never showed on the screen (pixel $pixel at $X,$Y)"
  if [ -n "$shots" ]; then
    mkdir -p "$shots"
    convert "$root/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shots/$case-dialog.png"
    cp "$root/screen.png" "$shots/$case-screen.png"
  fi

  # A click on its one button (along the bottom) closes the dialog; the loser then ends with 101,
  # the winner runs on.
  code=""
  for _ in $(seq 1 5); do
    xdotool windowraise "$dialog" mousemove --window "$dialog" $((WIDTH / 2)) $((HEIGHT - 12)) click 1
    for _ in $(seq 1 10); do
      kill -0 "$loser" 2>/dev/null || { wait "$loser"; code=$?; break 2; }
      sleep 0.2
    done
  done
  [ -n "$code" ] || fail "the dialog did not close"
  [ "$code" -eq 101 ] || fail "the loser exited with $code, expected 101"
  grep -q "Failed to setup app" "$root/a.err" "$root/b.err" && fail "a start failed in setup"
  kill -0 "$winner" 2>/dev/null || fail "the winner ended"
  [ -f "$data/vessamond.sqlite3" ] || fail "the winner made no workspace"
  stop_all
  echo "double start, $case: one start showed the dialog and exited with 101, the other ran"
done
