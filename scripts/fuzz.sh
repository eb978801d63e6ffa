#!/usr/bin/env bash
# Fuzz targets of tests/fuzz (clang-19, libFuzzer, ASan and UBSan; the `fuzz` preset).
#   scripts/fuzz.sh [SECONDS] [TARGET...]  fuzz each target SECONDS (default 60); crashing,
#                                          hanging and memory-hungry inputs are kept in
#                                          tests/fuzz/regressions/<target>/
#   scripts/fuzz.sh --replay [TARGET...]   run each target once over its seed corpus and its
#                                          kept inputs
# FUZZ_PARALLEL (default 3) targets run at once; new corpus entries go to build/fuzz/corpus/.
# Installs clang-19 and libFuzzer when they are missing (scripts/install-deps.sh --fuzz). CI does
# not use this build: every build with tests links the same targets with a replay main
# (tests/fuzz/replay_main.cpp) as the ctest tests fuzz_replay_<target>, which CI runs under ASan
# and UBSan (`asan-ci` preset).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=fuzz seconds=60
if [ "${1:-}" = --replay ]; then
  mode=replay
  shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(json_records json_value spd_csv ai_case custom_output adb_output adb_files ai_settings database
    transfer_package)
fi

if ! command -v clang++-19 >/dev/null 2>&1 || [ ! -e "$(clang++-19 -print-file-name=libclang_rt.fuzzer-$(uname -m).a)" ]; then
  bash scripts/install-deps.sh --fuzz
fi
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/vessamond-ccache}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_BUILD_JOBS:-2}" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Bounds shared by both modes: a hang is 10 s for one input, growth is 2 GiB.
limits=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048)

run_one() {
  local target=$1 exe="$root/build/fuzz/tests/fuzz/fuzz_$1"
  local seeds="$root/tests/fuzz/corpus/$target" kept="$root/tests/fuzz/regressions/$target"
  local dirs=("$seeds")
  [ -d "$kept" ] && [ -n "$(ls -A "$kept")" ] && dirs+=("$kept")
  if [ "$mode" = replay ]; then
    "$exe" -runs=0 "${limits[@]}" "${dirs[@]}" >"$root/build/fuzz/$target.log" 2>&1 || {
      echo "fuzz_$target failed on its corpus:" >&2
      tail -n 40 "$root/build/fuzz/$target.log" >&2
      return 1
    }
    echo "fuzz_$target: $(grep -Eo 'INITED.*' "$root/build/fuzz/$target.log" | head -n 1)"
  else
    local work="$root/build/fuzz/corpus/$target" max_len=65536
    # A database file is larger than any text input.
    [ "$target" = database ] && max_len=262144
    mkdir -p "$work" "$kept"
    local status=0
    "$exe" -max_total_time="$seconds" -max_len="$max_len" -print_final_stats=1 "${limits[@]}" \
      -artifact_prefix="$kept/" "$work" "${dirs[@]}" >"$root/build/fuzz/$target.log" 2>&1 || status=$?
    rmdir "$kept" 2>/dev/null || true
    echo "fuzz_$target: exit $status, $(grep -Eo 'stat::number_of_executed_units: *[0-9]+' \
      "$root/build/fuzz/$target.log" | grep -Eo '[0-9]+$') inputs (log build/fuzz/$target.log)"
    return "$status"
  fi
}
export -f run_one
export root mode seconds
export limits_text="${limits[*]}"

status=0
printf '%s\n' "${targets[@]}" | xargs -P "${FUZZ_PARALLEL:-3}" -I{} bash -c \
  'limits=($limits_text); run_one "$1"' _ {} || status=1
exit "$status"
