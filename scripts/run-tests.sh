#!/usr/bin/env bash
# Installs the dependencies; builds the application and the tests that only mean
# something without the sanitizers in a GCC Release tree whose sources compile one by
# one, and runs those tests; builds everything with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (beginning beside the first of those tests), runs every
# other test, then builds the fuzz targets in the same tree and fuzzes every parser of
# outside bytes. Beside the sanitized build and the
# tests, it checks in the Release tree that every other source compiles on its own.
# A warning fails the compile of its source in both trees.
# At its end, passed or failed, it
# prints the total of each phase (and which phases a failure kept from running), the
# slowest tests, so a change that slows the run shows in its log, and every test that
# skipped, with its reason. With VELMOR_REQUIRE_ALL_TESTS=1 (.ci/run) a skip that
# .ci/allowed-skips does not name fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/phase-times.sh

# Its own tree, apart from a developer's GCC build/asan: a tree's compiler is fixed when
# it is first configured.
build=build/asan-clang
# GCC, the compiler of the default configuration, without unity batches: each source is
# compiled on its own, as in a developer's first build.
release=build/release-gcc
# Suites that skip under the sanitizers; they run in the Release tree instead, built in
# velmor_net_optimised_tests apart from the other tests.
release_suites="NoisyPictureProcessesTest MeetingSoundProcessesTest"
mkdir -p "$build" "$release"
export VELMOR_PHASE_TIMES="$PWD/$build/phase-times.tsv"
: >"$VELMOR_PHASE_TIMES"
ctest_log="$build/ctest.log"
release_ctest_log="$release/ctest.log"
rm -f "$ctest_log" "$release_ctest_log"
# Where each test program writes its GoogleTest report (tests/CMakeLists.txt), emptied so
# that only this run's skips are listed.
reports=("$build/test-reports" "$release/test-reports")
rm -rf "${reports[@]}"
phases=("dependencies" "Release build" "Release tests" "ASan build" "tests" "sources alone"
  "fuzz build" "fuzz runs")

# The compiler cache lives outside the checkout (ccache's own folder, in $HOME unless
# CCACHE_DIR says otherwise), so a fresh clone starts warm: paths below the checkout are
# hashed relative to it, and the folder a compile runs in is left out of the hash.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

# The phases that never started, and the failed phase that stopped the run before them.
print_phases_not_run() {
  local failed phase why="the run was stopped"
  failed="$(sed -n 's/ (failed)\t.*$//p' "$VELMOR_PHASE_TIMES" | tail -1)"
  [ -z "$failed" ] || why="the $failed phase failed"
  for phase in "${phases[@]}"; do
    if ! cut -f1 "$VELMOR_PHASE_TIMES" | sed 's/ (failed)$//' | grep -qxF "$phase"; then
      printf '%-24s not run: %s\n' "$phase" "$why"
    fi
  done
}

# Lists the skips; under .ci/run, returns non-zero on one the allowed list does not name.
check_skips() {
  if [ "${VELMOR_REQUIRE_ALL_TESTS:-}" = 1 ]; then
    python3 scripts/test-skips.py "${reports[@]}" --allowed .ci/allowed-skips
  else
    python3 scripts/test-skips.py "${reports[@]}"
  fi
}

sources_alone_pid=""
asan_build_pid=""

print_summary() {
  local status=$?
  phase_end_on_exit
  # A run stopped before the syntax check's or the sanitized build's end does not leave
  # them compiling.
  [ -z "$sources_alone_pid" ] || kill "$sources_alone_pid" 2>/dev/null || true
  if [ -n "$asan_build_pid" ]; then
    kill -- "-$asan_build_pid" 2>/dev/null || true
    kill -CONT -- "-$asan_build_pid" 2>/dev/null || true
  fi
  echo
  echo "== slowest tests"
  # awk reads to the end rather than head closing the pipe early: under pipefail a sort
  # killed by SIGPIPE would turn a passing run into a failed one.
  cat "$ctest_log" "$release_ctest_log" 2>/dev/null |
    sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/p' |
    sort -rn | awk 'NR <= 15 { printf "%8.1f s  %s\n", $1, $2 }'
  echo "== phase totals"
  awk -F'\t' '{ printf "%-24s %6d s  %3d min %02d s\n", $1, $2, $2 / 60, $2 % 60; total += $2 }
              END { printf "%-24s %6d s  %3d min %02d s\n", "total", total, total / 60, total % 60 }' \
    "$VELMOR_PHASE_TIMES"
  print_phases_not_run
  check_skips || status=1
  exit "$status"
}
trap print_summary EXIT

phase_begin "dependencies"
bash scripts/install-deps.sh

phase_begin "Release build"
# The application, optimised as it ships, and the test programs of the suites above (and
# the processes they start), whose engine libraries are most of the sources; the other
# tests are left to the syntax check below. A warning fails its
# compile (VELMOR_WARNINGS_AS_ERRORS), so no source that warns is ever built or cached:
# the gate holds on a warm run as on a cold one. `-k 0` shows every source that fails.
CC=gcc CXX=g++ cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVELMOR_BUILD_TESTS=ON -DVELMOR_BUILD_APP=ON -DVELMOR_UNITY_BUILD=OFF \
  -DVELMOR_WARNINGS_AS_ERRORS=ON >/dev/null
release_targets=(velmor-remote velmor_net_optimised_tests)
cmake --build "$release" --target "${release_targets[@]}" -- -k 0

phase_begin "Release tests"
# The sanitized tree starts compiling beside these tests, at a lower priority: they play
# in real time on a host held to a fraction of a core and use little of the cores, and a
# compile at the normal priority would take their moments. The build rejoins the normal
# priority once they end (as root, as CI runs; otherwise it finishes at the lower one).
# One clang tree serves the tests and the fuzz targets: the engine libraries carry
# libFuzzer's coverage (VELMOR_FUZZ), so the fuzz phase only compiles and links the
# targets themselves. Under clang every file also gets the thread-safety analysis, as
# an error. Unity batches cut the compile work to a third or less; line tables alone
# (-g1) keep the sanitizers' file:line stacks and cost less than full debug information.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVELMOR_SANITIZE=ON -DVELMOR_FUZZ=ON -DVELMOR_BUILD_TESTS=ON -DVELMOR_BUILD_APP=ON \
  -DVELMOR_UNITY_BUILD=ON -DVELMOR_WARNINGS_AS_ERRORS=ON -DCMAKE_C_FLAGS_DEBUG=-g1 \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
asan_build_log="$build/build.log"
# A session of its own, so that its compilers can be reniced and stopped as one group.
setsid --wait nice -n 10 cmake --build "$build" -- -k 0 >"$asan_build_log" 2>&1 &
asan_build_pid=$!
run_release_suite() {
  ctest --test-dir "$release" --output-on-failure --no-tests=error --timeout 300 -R "^$1\$" |
    tee -a "$release_ctest_log"
}
run_release_suite NoisyPictureProcessesTest
# Eight guests, each with a sound server of its own, play the host's sound in real time on
# what the two cores leave them: even niced, a compile takes enough of the cores that
# whole bursts go unplayed. The build waits, stopped, for the length of that one test.
kill -STOP -- "-$asan_build_pid" 2>/dev/null || true
run_release_suite MeetingSoundProcessesTest
kill -CONT -- "-$asan_build_pid" 2>/dev/null || true
renice -n 0 -g "$asan_build_pid" >/dev/null 2>&1 || true

# The syntax check of the other sources runs beside the phases below, one source at a
# time: the tests spend much of their time waiting on the scenarios' windows and
# servers, and the check fills those idle moments instead of holding up the run for
# minutes with a cold cache. It starts after the Release tests for the reason above.
# The run waits for its verdict before fuzzing.
sources_alone_log="$release/sources-alone.log"
python3 scripts/check-sources-alone.py "$release" --built-by "${release_targets[@]}" --jobs 1 \
  >"$sources_alone_log" 2>&1 &
sources_alone_pid=$!

# Only the wait left after the Release tests counts as the phase's time.
phase_begin "ASan build"
asan_build_status=0
wait "$asan_build_pid" || asan_build_status=$?
asan_build_pid=""
# Every line on a failure (ninja's -k 0 shows each source that fails); the count else.
if [ "$asan_build_status" != 0 ]; then cat "$asan_build_log"; else tail -1 "$asan_build_log"; fi
[ "$asan_build_status" = 0 ]

phase_begin "tests"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 \
  -E "^(${release_suites// /|})\$" | tee "$ctest_log"

# Only the wait left after the tests counts as the phase's time; the check's own line says
# how long it took beside them.
phase_begin "sources alone"
sources_alone_status=0
wait "$sources_alone_pid" || sources_alone_status=$?
sources_alone_pid=""
cat "$sources_alone_log"
[ "$sources_alone_status" = 0 ]
phase_end

# Short fuzzing runs of every parser that takes input from the network or a file, built
# in the same tree; the script records its own build and run phases.
bash scripts/run-fuzz.sh "$build"
