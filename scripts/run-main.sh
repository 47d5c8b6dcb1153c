#!/usr/bin/env bash
# The main job: runs the simulator program (for now over the random test
# model under the Euler integrator) and prints the final state.
set -euo pipefail
build_dir=${1:-build/release}
"$build_dir/tools/tvsim_simulator" --length 10 --step 0.01 --states 20 --functions 10 --seed 1
