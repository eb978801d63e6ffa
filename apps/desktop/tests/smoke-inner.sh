#!/usr/bin/env bash
# The part of the smoke test that runs inside the X server (see smoke.sh).
set -euo pipefail
app="$1"
work="$2"
harness="${3:-}"
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
data="$XDG_DATA_HOME/com.zarn.vessamond"
# Only in this test environment: root in a container without a GPU.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
export NO_AT_BRIDGE=1

# The evidence folder, set through the harness on the same data folder: the window then skips
# its first-use dialog and opens on the workspace, whose rail is checked. Without the harness
# only the start-up page is checked.
expect_rail=0
if [ -n "$harness" ]; then
  mkdir -p "$data" "$work/evidence"
  answer="$(printf '{"id":1,"cmd":"set_archive_root","args":{"rootPath":"%s"}}\n{"id":2,"cmd":"bootstrap_workspace","args":{}}\n' "$work/evidence" |
    "$harness" --data-dir "$data" 2>"$work/harness.log")" || { cat "$work/harness.log" >&2; echo "smoke: ipc-harness failed" >&2; exit 1; }
  if [[ "$answer" == *'"id":1,"ok":true'* && "$answer" == *'"id":2,"ok":true'* ]]; then
    expect_rail=1
  else
    echo "smoke: set_archive_root or bootstrap_workspace refused: $answer" >&2
    exit 1
  fi
fi

"$app" >"$work/stdout.log" 2>"$work/stderr.log" &
pid=$!
stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap stop EXIT

fail() {
  echo "smoke: $*" >&2
  echo "--- application stderr ---" >&2
  cat "$work/stderr.log" >&2 || true
  exit 1
}

# What a drawn page shows, checked on one screenshot; prints the first fault, if any.
#  - the page background of the stylesheet (--bg #eef1f6) in the main area: an empty web
#    view would stay white;
#  - the main window at 1440 x 900 at the origin of the bare X screen: its last row and
#    column hold the page, the screen beyond them does not;
#  - the brand colour: in the navigation rail once the workspace opens, else in the brand mark
#    of the start-up page.
want="238,241,246"
px() { convert "$work/shot.png" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:; }
page_fault() {
  local pixel brand
  pixel="$(px 900 600)"
  [ "$pixel" = "$want" ] || { echo "page not drawn: pixel (900,600) is $pixel, expected $want"; return; }
  pixel="$(px 1439 899)"
  [ "$pixel" = "$want" ] || { echo "window smaller than 1440x900: pixel (1439,899) is $pixel"; return; }
  [ "$(px 1441 450)" != "$want" ] || { echo "window wider than 1440"; return; }
  [ "$(px 900 901)" != "$want" ] || { echo "window taller than 900"; return; }
  local region="1440x900+0+0" what="the start-up page was not drawn"
  [ "$expect_rail" = 1 ] && { region="220x120+0+0"; what="the workspace rail was not drawn"; }
  brand="$(convert "$work/shot.png" -crop "$region" +repage -fill white -fuzz 12% +opaque '#5164f6' \
    -format '%[fx:int(w*h*(1-mean)+0.5)]' info:)"
  [ "$brand" -gt 0 ] || { echo "$what"; return; }
}

fault="no screenshot taken"
for _ in $(seq 1 120); do
  if ! kill -0 "$pid" 2>/dev/null; then
    grep -q "Cannot open display" "$work/stderr.log" && { cat "$work/stderr.log" >&2; exit 75; }
    fail "the application ended early"
  fi
  if import -window root "$work/shot.png" 2>/dev/null; then
    fault="$(page_fault)"
    [ -z "$fault" ] && break
  fi
  sleep 0.5
done
[ -z "$fault" ] || fail "$fault"
pixel="$(px 900 600)"

[ -d "$data/scripts/objects" ] || fail "missing $data/scripts/objects"
[ -d "$data/scripts/workspaces" ] || fail "missing $data/scripts/workspaces"
[ -f "$data/vessamond.sqlite3" ] || fail "missing $data/vessamond.sqlite3"
version="$(sqlite3 "$data/vessamond.sqlite3" 'SELECT version FROM schema_info')"
[ "$version" = "25" ] || fail "schema version is '$version', expected 25"

kill -0 "$pid" 2>/dev/null || fail "the application ended early"
echo "smoke: page drawn ($pixel), workspace created at schema $version"
