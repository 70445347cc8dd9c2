#!/usr/bin/env bash
# Installs what is missing, builds everything with tests and runs every test (gcc); then builds everything
# again with clang, AddressSanitizer and UBSan and runs the tests once more, with a bounded libFuzzer run of
# the slice-file readers; then builds the binaries of the tests labelled "threads" with clang and
# ThreadSanitizer and runs those tests; last, builds the slice-file library and its tests for the board
# (armhf) and runs them under qemu-arm.
# Extra arguments go to ctest, in every pass (for example: ./test.sh -R Store).
#   TESSARON_BUILD_DIR       build folder of the first pass (build)
#   TESSARON_FUZZ_BUILD_DIR  build folder of the sanitizer pass (build-fuzz)
#   TESSARON_SKIP_SANITIZE=1 leaves the sanitizer pass out (TESSARON_SKIP_FUZZ=1 too, its older name)
#   TESSARON_TSAN_BUILD_DIR  build folder of the ThreadSanitizer pass (build-tsan)
#   TESSARON_SKIP_TSAN=1     leaves the ThreadSanitizer pass out
#   TESSARON_BOARD_BUILD_DIR build folder of the board pass (build-armhf)
#   TESSARON_SKIP_BOARD=1    leaves the board pass out
#   TESSARON_CMAKE_ARGS      more CMake options for the first pass
#   TESSARON_TEST_LOAD=N     runs N busy workers per core beside the tests (not the builds), to reproduce a
#                            loaded machine: TESSARON_TEST_LOAD=2 on 8 cores keeps 16 busy loops running
#   TESSARON_ALLOW_SKIP=1    lets a test skip when it looked for a tool it needs and the host lacks it (its whole
#                            reason "host lacks TOOL" or "host lacks library NAME", and the host indeed lacks
#                            it); without it any skipped test fails the run, and any other skip always does
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

build=${TESSARON_BUILD_DIR:-build}
fuzz_build=${TESSARON_FUZZ_BUILD_DIR:-build-fuzz}
tsan_build=${TESSARON_TSAN_BUILD_DIR:-build-tsan}
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3)
jobs=$(nproc)
status=0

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
trap stop_load EXIT
trap 'exit 1' INT TERM HUP
start_load() {
  local per_core=${TESSARON_TEST_LOAD:-0} i
  [[ $per_core =~ ^[0-9]+$ ]] || { echo "TESSARON_TEST_LOAD must be a whole number" >&2; exit 2; }
  for ((i = 0; i < per_core * jobs; i++)); do
    (trap - EXIT; while :; do :; done) &
    load_pids+=($!)
  done
  [ "$per_core" = 0 ] || echo "test.sh: ${#load_pids[@]} busy workers beside the tests"
}

# Every test must run, and every run must run some: ctest fails a run that found no test (a label that matches
# nothing), and the JUnit reports of a pass go to tests/tools/check_skips.py, which fails the pass for a report
# without tests or a test that was skipped, disabled or not run (a skip for a tool the host lacks only when
# allowed). Extra arguments (a -R of one's own) may leave one run of a pass empty: the pass must still run some.
skip_check=()
[ "${TESSARON_ALLOW_SKIP:-0}" != 1 ] || skip_check=(--allow-host)
no_tests=error
[ $# -eq 0 ] || { no_tests=ignore; skip_check+=(--filtered); }
run_ctest() {
  local dir=$1 report=$2
  shift 2
  rm -f "$dir/$report"
  (cd "$dir" && ctest --output-on-failure --no-tests=$no_tests --parallel "$jobs" --timeout 600 \
    --output-junit "$PWD/$report" "$@") || status=1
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
  "$python" tests/tools/check_skips.py "${skip_check[@]}" "$dir/junit-steady.xml" "$dir/junit-live.xml" || status=1
}

cmake -S . -B "$build" -G Ninja -DTESSARON_TESTS=ON -DTESSARON_CONFINED=ON -DPython3_EXECUTABLE="$python" \
  ${TESSARON_CMAKE_ARGS:-}
cmake --build "$build" --parallel "$jobs"
run_tests "$build" "" "$@"

# Second pass: every component but the benchmarks with clang (-Werror as in the first), AddressSanitizer and
# UBSan, the slice-file fuzzers included. The confinement checker (strace) stays in the first pass: it checks file
# access, which the sanitizers do not change, and LeakSanitizer cannot run under ptrace. So does the power-cut
# campaign's short form (label "powercut"): it measures the program as the first pass builds it.
if [ "${TESSARON_SKIP_SANITIZE:-${TESSARON_SKIP_FUZZ:-0}}" != 1 ]; then
  CC=clang CXX=clang++ cmake -S . -B "$fuzz_build" -G Ninja -DTESSARON_TESTS=ON -DPython3_EXECUTABLE="$python" \
    -DTESSARON_SANITIZE=ON -DTESSARON_FUZZ=ON -DTESSARON_CONFINED=OFF -DTESSARON_BENCH=OFF -UTESSARON_COMPONENTS
  cmake --build "$fuzz_build" --parallel "$jobs"
  # tests/lsan.supp lists the leak reports that are not ours, each with its reason (none today); a probe that
  # leaks an OpenSSL object of its own must still be reported under it (lsan_reports_our_leaks).
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp ${LSAN_OPTIONS:-}"
  # The long runs' levels mean nothing under the sanitizer's allocator (label longrun).
  run_tests "$fuzz_build" "|confined|longrun|powercut" "$@"
fi

# Third pass: ThreadSanitizer over the tests labelled "threads" (the print loop raced by the LAN bridge and
# the cloud link, and the like); only their binaries are built. A report fails the test (exit code 66).
# tests/tsan.supp names the few reports from inside uninstrumented libraries, each with its reason.
if [ "${TESSARON_SKIP_TSAN:-0}" != 1 ]; then
  CC=clang CXX=clang++ cmake -S . -B "$tsan_build" -G Ninja -DTESSARON_TESTS=ON -DPython3_EXECUTABLE="$python" \
    -DTESSARON_TSAN=ON -DTESSARON_CONFINED=OFF -DTESSARON_BENCH=OFF -UTESSARON_COMPONENTS
  cmake --build "$tsan_build" --parallel "$jobs" --target tessaron_threads_tests
  export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
  run_tests "$tsan_build" "|confined" -L '^threads$' "$@"
fi
# Fourth pass: the board's build (32-bit ARM hard-float, cross-compiled, tests under qemu-arm), a subset that
# fits CI's time: the slice-file library, where offsets, sizes and byte order of files matter, and its tests
# but for three long step-generator simulations (the whole suite: ./scripts/board.sh test).
if [ "${TESSARON_SKIP_BOARD:-0}" != 1 ]; then
  board_build=${TESSARON_BOARD_BUILD_DIR:-build-armhf}
  ./scripts/board.sh deps
  cmake -S . -B "$board_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake -DTESSARON_TESTS=ON \
    -DPython3_EXECUTABLE="$python"
  cmake --build "$board_build" --parallel "$jobs" --target kldlp_tests
  start_load
  run_ctest "$board_build" junit-board.xml -L '^slicefile$' \
    -E 'PlannerEstimate\.(EqualPlansAreTimedOnce|EstimatesOnTwoThreadsKeepTheirOwnState)$|StepperPlan\.SixteenMovesArePlannedSeventeenRefused$' "$@"
  stop_load
fi
exit $status
