#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each of them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMOR_BUILD_TESTS=OFF \
  -DVELMOR_BUILD_APP=ON -DVELMOR_BUILD_BENCH=ON >/dev/null
cmake --build "$build"
for bench in "$build"/bench/*_bench; do
  [ -x "$bench" ] && "$bench" "$@"
done
