#!/usr/bin/env bash
# The main job: runs the simulator program over the bundled TVML model
# models/decay.tvml (A -> B by mass action, k = 0.5, from A = 1 and B = 0)
# under the Runge-Kutta integrator for the 10 time units with step 0.01 that
# the model names, writes every 10th state as comma-separated values to
# <build dir>/results/decay.csv, and prints the final state, the timer report,
# where the CSV went, its first lines and how far A strays from the exact
# solution exp(-0.5 t).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build/release}
model=models/decay.tvml
results_dir="$build_dir/results"
csv="$results_dir/decay.csv"
mkdir -p "$results_dir"
echo "Simulating $model (A -> B, k = 0.5) with Runge-Kutta, t = 0 to 10, step 0.01"
"$build_dir/tools/tvsim_simulator" --model "$model" --integrator runge-kutta --granularity 10 \
  --csv "$csv"
rows=$(($(wc -l <"$csv") - 1))
echo
echo "Wrote $rows result rows (t = 0 to 10, every 0.1) to $csv"
echo "  ($(cd "$results_dir" && pwd)/decay.csv); first lines:"
head -n 4 "$csv"
awk -F, 'NR == 1 { for (c = 1; c <= NF; ++c) if ($c == "A") a = c; next }
         { d = $a - exp(-0.5 * $1); if (d < 0) d = -d; if (d > max) max = d }
         END { printf "Largest deviation of A from exp(-0.5 t): %.2g\n", max }' "$csv"
echo
echo "The simulator program is $build_dir/tools/tvsim_simulator (--help lists its options);"
echo "README.md shows how to run your own TVML or SBML model with it."
