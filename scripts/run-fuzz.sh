#!/usr/bin/env bash
# Builds the libFuzzer targets and runs them, as many at once as there are cores. Any
# crash or sanitizer report fails the run.
#
#   scripts/run-fuzz.sh [build-dir]
#
# With a build directory (run-tests.sh passes its own, configured with VELMOR_FUZZ), only
# the targets are built there; without one, a clang tree of the libraries and targets
# alone is configured in build/fuzz.
#
# Each target fuzzes for 30 s on 8 cores or more and for a share of that in proportion to
# the cores below, but never under 10 s: 10 s on 2 cores, 15 s on 4. The phase then lasts
# about as long on any machine (23 targets take about 140 s on 2 cores, 12 rounds of 10 s,
# and about 90 s on 8, 3 rounds of 30 s), while even the slowest targets on 2 cores (the
# clipboard payloads and the viewer's frame decoder, which decode pictures) get past
# their seeds and run about a thousand mutated inputs; the received-files model, which
# writes a folder's worth at every step, plays about a hundred sequences, the telemetry
# owner model, which builds a broadcast engine for each, about five hundred, and the tile
# repair model, which starts a capture session and its video encoder for each and
# encodes a second of frames for each motion, about fifty, and the meeting membership
# model, which runs an upstream reader for each guest it lets dial, about two hundred.
# VELMOR_FUZZ_SECONDS sets every target's time instead.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/phase-times.sh
trap phase_end_on_exit EXIT

if ! compgen -G "fuzz/fuzz_*.cpp" >/dev/null; then
  echo "no fuzz targets"
  exit 0
fi

cores="$(nproc)"
seconds="${VELMOR_FUZZ_SECONDS:-$((cores >= 8 ? 30 : 30 * cores / 8))}"
[ -n "${VELMOR_FUZZ_SECONDS:-}" ] || [ "$seconds" -ge 10 ] || seconds=10

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export ASAN_OPTIONS="halt_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

phase_begin "fuzz build"
build="${1:-}"
if [ -z "$build" ]; then
  build=build/fuzz
  # -O1 with line tables only, as large fuzzing services build: the reports keep their
  # file:line stacks and the build costs less than -O2 -g.
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
    -DVELMOR_FUZZ=ON -DVELMOR_UNITY_BUILD=ON -DVELMOR_BUILD_TESTS=OFF -DVELMOR_BUILD_APP=OFF >/dev/null
fi
cmake --build "$build" --target velmor_fuzz_targets

phase_begin "fuzz runs"
# The lines the code under test logs on rejected input (its standard output: thousands
# of "[CLIPBOARD] Remote image failed to decompress" in a run) go to a file beside
# libFuzzer's own log and are counted, not copied into the run's log.
fuzz_one() {
  local name="$1" corpus="$build/corpus/$1" seeds=()
  mkdir -p "$corpus"
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  "$build/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 "$corpus" "${seeds[@]}" \
    >"$build/$name.out" 2>"$build/$name.log" ||
    { tail -50 "$build/$name.log"; echo "$name failed"; return 1; }
  echo "$name: $(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$name.log")" \
    "inputs in ${seconds}s, $(wc -l <"$build/$name.out") lines logged (in $build/$name.out)"
}

running=0
failed=0
for source in fuzz/fuzz_*.cpp; do
  fuzz_one "$(basename "$source" .cpp)" &
  running=$((running + 1))
  if [ "$running" -ge "$cores" ]; then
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
