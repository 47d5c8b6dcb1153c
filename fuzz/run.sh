#!/usr/bin/env bash
# Runs the libFuzzer programs of a fuzz build tree, each for a bounded time.
#   fuzz/run.sh <build dir> <seconds per target> <parallel runs> [target...]
# Each target grows its own corpus in <build dir>/fuzz-work/<target>/corpus
# from the seeds in fuzz/corpus/<target> (and fuzz/regressions/<target>);
# inputs that found a fault land in <build dir>/fuzz-work/<target>/artifacts.
# Prints one line per target: executions and faults found.
set -euo pipefail

build=$1
seconds=$2
parallel=$3
shift 3
source_dir=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -eq 0 ]; then
  set -- $(sed -n '/set(TVSIM_FUZZ_TARGETS/,/)/p' "$source_dir/fuzz/targets.cmake" |
    sed '1d; s/)//')
fi

run_one() {
  local target=$1
  local work="$build/fuzz-work/$target"
  mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
  # One forked worker: a fault is kept and the run goes on for its whole time.
  local args=(-fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1
    -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560
    -artifact_prefix="$work/artifacts/")
  if [ -f "$source_dir/fuzz/dict/$target.dict" ]; then
    args+=(-dict="$source_dir/fuzz/dict/$target.dict")
  fi
  local seeds=("$source_dir/fuzz/corpus/$target")
  if [ -d "$source_dir/fuzz/regressions/$target" ]; then
    seeds+=("$source_dir/fuzz/regressions/$target")
  fi
  # Each run keeps its scratch files apart; crashes are kept, not fatal.
  TMPDIR="$work/tmp" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/tests/fuzz_$target" "${args[@]}" "$work/corpus" "${seeds[@]}" \
    >"$work/log" 2>&1 || true
  local runs
  runs=$(grep -o '^#[0-9]*' "$work/log" | tr -d '#' | tail -1)
  local found
  found=$(find "$work/artifacts" -type f | wc -l)
  echo "$target: ${runs:-?} executions, $found fault inputs in $work/artifacts"
}
export -f run_one
export build seconds source_dir

printf '%s\n' "$@" | xargs -P "$parallel" -I{} bash -c 'run_one {}'
