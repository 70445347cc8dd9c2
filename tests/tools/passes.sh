# The runs of test.sh's passes, sourced by test.sh and by passes_selftest.sh (which proves the gate fails a pass
# that ran nothing). Needs: python (the interpreter), jobs (the cores), status (set to 1 on failure).
# passes_init takes test.sh's own arguments first.

# The load mode: busy loops of the script's own, stopped when the tests of a pass end and on any exit.
load_pids=()
stop_load() {
  local pid
  for pid in "${load_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${load_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  load_pids=()
}
start_load() {
  local per_core=${TESSARON_TEST_LOAD:-0} i
  [[ $per_core =~ ^[0-9]+$ ]] || { echo "TESSARON_TEST_LOAD must be a whole number" >&2; exit 2; }
  for ((i = 0; i < per_core * jobs; i++)); do
    (trap - EXIT; while :; do :; done) &
    load_pids+=($!)
  done
  [ "$per_core" = 0 ] || echo "test.sh: ${#load_pids[@]} busy workers beside the tests"
}

# Where a run's time goes: each step (a build, a run of tests) is said when it starts, with the time the step
# before it took, and the run's last lines list every step's time, so one run shows each pass's times.
step_name=
step_start=
step_times=()
step() {
  local now
  now=$(date +%s)
  if [ -n "$step_name" ]; then
    echo "test.sh: $(date -u +%T) $step_name took $((now - step_start)) s"
    step_times+=("$(printf '%6d s  %s' "$((now - step_start))" "$step_name")")
  fi
  step_name=${1:-}
  step_start=$now
  [ -z "$step_name" ] || echo "test.sh: $(date -u +%T) $step_name"
}
say_step_times() {
  step
  [ ${#step_times[@]} -ne 0 ] || return 0
  echo "test.sh: the run's steps"
  printf '  %s\n' "${step_times[@]}"
}

# Every test must run, and every run must run some: ctest fails a run that found no test (a label that matches
# nothing), and the JUnit reports of a pass go to tests/tools/check_skips.py, which fails the pass for a report
# without tests or a test that was skipped, disabled or not run (a skip for a tool the host lacks only when
# allowed). Extra arguments (a -R of one's own) may leave a run or a pass empty: the tests chosen by hand may not
# be in it.
passes_init() {
  failures=()
  skip_check=()
  [ "${TESSARON_ALLOW_SKIP:-0}" != 1 ] || skip_check=(--allow-host)
  no_tests=error
  [ $# -eq 0 ] || { no_tests=ignore; skip_check+=(--filtered); }
}
# Two tests a core: most of a test's time is spent waiting for its peers and timers, so one a core leaves the
# machine half idle. ctest starts the tests it knows to be long first (their times from the build folder's last
# run); a folder that has run none yet takes them from tests/testcosts.txt, so a long test does not start last.
run_ctest() {
  local dir=$1 report=$2
  shift 2
  rm -f "$dir/$report"
  local costs=$dir/Testing/Temporary/CTestCostData.txt
  if [ ! -e "$costs" ]; then
    mkdir -p "${costs%/*}"
    cp "$passes_tools/../testcosts.txt" "$costs"
  fi
  step "tests of $dir, ${report%.xml}"
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
  (cd "$dir" && ctest --output-on-failure --no-tests=$no_tests --parallel "$((2 * jobs))" --timeout 600 \
    --output-junit "$PWD/$report" "$@") || run_failed "$dir" "$report"
}
# A failed run's tests are said again in the run's last lines (failures, reset by passes_init): a long log is
# often seen only by its end.
run_failed() {
  local dir=$1 report=$2 line
  status=1
  local log=$dir/Testing/Temporary/LastTestsFailed.log
  if [ -s "$log" ]; then
    while IFS= read -r line; do
      failures+=("$dir, ${report%.xml}: ${line#*:}")
    done <"$log"
  else
    failures+=("$dir, ${report%.xml}: the run itself (no test failed)")
  fi
}
say_failures() {
  [ ${#failures[@]} -ne 0 ] || return 0
  echo "test.sh: what failed"
  printf '  %s\n' "${failures[@]}"
}
# The gate on a pass's reports (paths under the tree's top).
check_pass() {
  "$python" "$passes_tools/check_skips.py" "${skip_check[@]}" "$@" || {
    status=1
    failures+=("the gate on ${*}")
  }
}

# Runs the tests of one build folder. Tests labelled "live" (they talk to a live peer: the motion-board
# simulator, a python LAN client, ffmpeg against the camera server) run after the others, once the heavy
# parallel part is over; no test gets a second try.
# Label regexes go in one -LE: ctest excludes a test only when it matches every -LE given.
run_tests() {
  local dir=$1 exclude=$2
  shift 2
  local live_exclude=()
  [ -z "$exclude" ] || live_exclude=(-LE "^(${exclude#|})\$")
  start_load
  run_ctest "$dir" junit-steady.xml -LE "^(live$exclude)\$" "$@"
  run_ctest "$dir" junit-live.xml -L '^live$' "${live_exclude[@]}" "$@"
  stop_load
  check_pass "$dir/junit-steady.xml" "$dir/junit-live.xml"
}

# The switches that leave a whole pass out. A pass left out is said at once and again at the end of the run; under
# CI (TESSARON_CI=1, set by .ci/run) a switch is refused before anything runs: CI runs every pass. So are the
# switches that leave tests out of a pass: TESSARON_ALLOW_SKIP turns a skip into a pass, and TESSARON_CMAKE_ARGS
# can turn components off, and their tests with them.
skip_switches=(TESSARON_SKIP_SANITIZE TESSARON_SKIP_FUZZ TESSARON_SKIP_TSAN TESSARON_SKIP_BOARD)
passes_left_out=()
refuse_skips_under_ci() {
  [ "${TESSARON_CI:-0}" = 1 ] || return 0
  local var refused=0
  for var in "${skip_switches[@]}" TESSARON_ALLOW_SKIP; do
    if [ -n "${!var:-}" ] && [ "${!var}" != 0 ]; then
      echo "test.sh: $var=${!var} would leave a pass or its skipped tests out; CI runs every test" >&2
      refused=1
    fi
  done
  if [ -n "${TESSARON_CMAKE_ARGS:-}" ]; then
    echo "test.sh: TESSARON_CMAKE_ARGS='$TESSARON_CMAKE_ARGS' could leave components out; CI builds them all" >&2
    refused=1
  fi
  [ "$refused" = 0 ] || exit 2
}
# True (and said) when the pass NAME is left out by one of the switches given.
pass_left_out() {
  local name=$1 var
  shift
  for var in "$@"; do
    if [ "${!var:-0}" = 1 ]; then
      echo "test.sh: the $name pass is left out ($var=1)"
      passes_left_out+=("$name ($var=1)")
      return 0
    fi
  done
  return 1
}
# The last line of a run that left passes out.
say_passes_left_out() {
  local IFS=,
  [ ${#passes_left_out[@]} -eq 0 ] || echo "test.sh: passes left out:${passes_left_out[*]/#/ }"
}

passes_tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
