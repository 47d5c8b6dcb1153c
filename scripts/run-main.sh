#!/usr/bin/env bash
# The main job: runs the simulator program over the random test model (9
# states and 3 functions, seed 1) under the Runge-Kutta integrator for 10
# time units with step 0.01, writes every 10th state as comma-separated
# values to <build dir>/results/random_model.csv, and prints the final state,
# the timer report, where the CSV went and its first lines.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build/release}
results_dir="$build_dir/results"
csv="$results_dir/random_model.csv"
mkdir -p "$results_dir"
"$build_dir/tools/tvsim_simulator" --length 10 --step 0.01 --states 8 --functions 4 --seed 1 \
  --integrator runge-kutta --granularity 10 --csv "$csv"
rows=$(($(wc -l <"$csv") - 1))
echo
echo "Wrote $rows result rows (t = 0 to 10, every 0.1) to $csv"
echo "  ($(cd "$results_dir" && pwd)/random_model.csv); first lines:"
head -n 4 "$csv"
