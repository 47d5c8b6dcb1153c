#!/usr/bin/env bash
# Installs the library of a configured and built tree into a scratch prefix
# with `cmake --install`, then builds and runs tests/install (a small program
# that finds the library with find_package(tvsim) and sees only the installed
# headers) against that copy.
#   scripts/check-install.sh BUILD_DIR [JOBS]
set -euo pipefail
build_dir=$(cd "${1:?usage: check-install.sh BUILD_DIR [JOBS]}" && pwd)
jobs=${2:-2}
cd "$(dirname "$0")/.."
work="$build_dir/install-check"
prefix="$work/prefix"
rm -rf "$work"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
# A library built with the sanitizers needs them in the program that links it.
flags=()
if grep -q '^TVSIM_SANITIZE:BOOL=ON' "$build_dir/CMakeCache.txt"; then
  flags=(-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined
         -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined)
fi
cmake -S tests/install -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" \
  ${flags[@]+"${flags[@]}"} >/dev/null
cmake --build "$work/build" -j "$jobs" >/dev/null
"$work/build/install_check" models/decay.tvml "$work/decay.csv"
"$prefix/bin/tvsim_simulator" --model models/decay.tvml --length 1 --csv "$work/decay-tool.csv" \
  >/dev/null 2>&1
echo "install check passed: $prefix"
