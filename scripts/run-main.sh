#!/usr/bin/env bash
# The main job: runs the simulator program over a bundled model.
set -euo pipefail
build_dir=${1:-build/release}
"$build_dir/tools/tvsim_demo"
