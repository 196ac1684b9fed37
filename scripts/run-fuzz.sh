#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of
# seconds (default 30). Any crash or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"

if ! compgen -G "fuzz/fuzz_*.cpp" >/dev/null; then
  echo "no fuzz targets"
  exit 0
fi

# The targets are built with recoverable UBSan: without halt_on_error a report would
# scroll by and the run still pass on its exit status.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export ASAN_OPTIONS="halt_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMOR_FUZZ=ON -DVELMOR_BUILD_TESTS=OFF -DVELMOR_BUILD_APP=OFF >/dev/null
cmake --build "$build"

for source in fuzz/fuzz_*.cpp; do
  name="$(basename "$source" .cpp)"
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  echo "fuzzing $name for ${seconds}s"
  "$build/fuzz/$name" -max_total_time="$seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" \
    2>"$build/$name.log" || { tail -50 "$build/$name.log"; exit 1; }
done
