# Sourced by the run scripts to time their phases. phase_begin NAME starts a phase and
# ends the one before; phase_end ends the current one. Each ended phase prints its time
# and, when VELMOR_PHASE_TIMES names a file, adds a "NAME<tab>seconds" line to it, so
# run-tests.sh can total the phases of the scripts it calls. A phase still open when its
# script exits (a failure under set -e) is recorded as failed by phase_end_on_exit.

phase_name=""
phase_start=0

phase_begin() {
  phase_end
  phase_name="$1"
  phase_start=$SECONDS
  echo "== phase: $phase_name"
}

phase_end() {
  [ -n "$phase_name" ] || return 0
  local seconds=$((SECONDS - phase_start))
  echo "== phase: $phase_name took ${seconds}s"
  if [ -n "${VELMOR_PHASE_TIMES:-}" ]; then
    printf '%s\t%d\n' "$phase_name" "$seconds" >>"$VELMOR_PHASE_TIMES"
  fi
  phase_name=""
}

phase_end_on_exit() {
  [ -n "$phase_name" ] && phase_name="$phase_name (failed)"
  phase_end
}
