#!/usr/bin/env bash
# Installs what is missing, builds and runs every test (C++ and front end, all through ctest):
# the whole suite on the optimised build with tests (`release-tests`), then under ASan and UBSan
# the fuzz corpus replays and the base library's tests, whose races of limits and cancellation
# only a sanitizer shows (`asan-ci`, target `sanitizer_checks`, label `sanitizer`). Both builds
# leave out full debug info, the largest part of their compile time. Ends with the time of each
# phase.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/vessamond-ccache}"
# Cache hits across clones in other folders (CI builds a fresh clone).
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
jobs=$(nproc)

# Wall-clock and CPU (user+sys of the phase's processes) seconds of each phase.
report=()
times_file=$(mktemp)
script_start=$(date +%s.%N)
# Sets cpu to the user+sys seconds of this shell's finished children so far: the second line of
# `times` ("XmY.YYYs XmZ.ZZZs"), which must run in this shell, not in a subshell.
cpu_now() {
  times >"$times_file"
  cpu=$(awk 'NR == 2 { n = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); n += t[1] * 60 + t[2] } print n }' \
    "$times_file")
}
phase() {
  local name=$1 start end cpu cpu_start status=0
  shift
  start=$(date +%s.%N)
  cpu_now
  cpu_start=$cpu
  "$@" || status=$?
  end=$(date +%s.%N)
  cpu_now
  report+=("$(awk -v n="$name" -v a="$start" -v b="$end" -v c="$cpu_start" -v d="$cpu" -v s="$status" \
    'BEGIN { printf "%-30s %9.0f %9.0f%s", n, b - a, d - c, (s ? "   failed" : "") }')")
  return "$status"
}
summary() {
  ((${#report[@]})) || { rm -f "$times_file"; return 0; }
  local cpu
  cpu_now
  rm -f "$times_file"
  printf '\n%-30s %9s %9s\n' phase "wall (s)" "cpu (s)"
  printf '%s\n' "${report[@]}"
  awk -v a="$script_start" -v b="$(date +%s.%N)" -v c="$cpu" 'BEGIN { printf "%-30s %9.0f %9.0f\n", "total", b - a, c }'
}
trap summary EXIT

phase install bash scripts/install-deps.sh
# The asan phases run even when the release tests fail; the script then fails at the end.
status=0
phase "configure release-tests" cmake --preset release-tests
phase "build release-tests" cmake --build --preset release-tests -j "$jobs"
# A keeper or supervisor of this build whose application has ended must not outlive it. Only the
# supervisor programs this checkout's builds made are looked at (another checkout's, a running
# application's or another user's are not), and one is left over when its parent is no program of
# those builds (an application, or the keeper): it was re-parented to init or to a subreaper.
no_supervisor_left() {
  sleep 2
  local builds="$PWD/build/" left="" link pid exe stat parent
  for link in /proc/[0-9]*/exe; do
    exe=$(readlink "$link" 2>/dev/null) || continue
    [[ $exe == "$builds"*/vessamond-supervisor || $exe == "$builds"*"/vessamond-supervisor (deleted)" ]] || continue
    pid=${link#/proc/}
    pid=${pid%/exe}
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    parent=${stat##*) }
    parent=${parent#* }
    parent=${parent%% *}
    [[ $(readlink "/proc/$parent/exe" 2>/dev/null) == "$builds"* ]] && continue
    left+="$pid (parent $parent): $exe"$'\n'
  done
  [[ -z $left ]] && return 0
  echo "supervisors left running after their application ended:" >&2
  printf '%s' "$left" >&2
  return 1
}
phase "test release-tests" ctest --preset release-tests -j "$jobs" --timeout 600 || status=1
phase "no supervisor left (release-tests)" no_supervisor_left || status=1
phase "configure asan-ci" cmake --preset asan-ci
phase "build asan-ci (sanitizer checks)" cmake --build --preset asan-ci -j "$jobs" --target sanitizer_checks
phase "test asan-ci (sanitizer checks)" ctest --preset asan-ci -L sanitizer -j "$jobs" --timeout 600 || status=1
phase "no supervisor left (asan-ci)" no_supervisor_left || status=1
exit "$status"
