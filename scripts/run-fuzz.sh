#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of
# seconds (default 30), as many at once as there are cores: every target gets its full
# time on any machine, and the wall time shrinks as cores are added. Any crash or
# sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/phase-times.sh
trap phase_end_on_exit EXIT
seconds="${1:-30}"

if ! compgen -G "fuzz/fuzz_*.cpp" >/dev/null; then
  echo "no fuzz targets"
  exit 0
fi

# The targets are built with recoverable UBSan: without halt_on_error a report would
# scroll by and the run still pass on its exit status.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export ASAN_OPTIONS="halt_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

phase_begin "fuzz build"
build=build/fuzz
# -O1 with line tables only, as large fuzzing services build: the reports keep their
# file:line stacks and the build costs less than -O2 -g.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DVELMOR_FUZZ=ON -DVELMOR_UNITY_BUILD=ON -DVELMOR_BUILD_TESTS=OFF -DVELMOR_BUILD_APP=OFF >/dev/null
cmake --build "$build"

phase_begin "fuzz runs"
fuzz_one() {
  local name="$1" corpus="$build/corpus/$1" seeds=()
  mkdir -p "$corpus"
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  echo "fuzzing $name for ${seconds}s"
  "$build/fuzz/$name" -max_total_time="$seconds" -print_final_stats=0 "$corpus" "${seeds[@]}" \
    2>"$build/$name.log" || { tail -50 "$build/$name.log"; echo "$name failed"; return 1; }
}

jobs="$(nproc)"
running=0
failed=0
for source in fuzz/fuzz_*.cpp; do
  fuzz_one "$(basename "$source" .cpp)" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
[ "$failed" -eq 0 ]
phase_end
