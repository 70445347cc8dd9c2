#!/usr/bin/env bash
# Installs what is missing, builds everything with tests and runs every test (gcc); then builds everything
# again with clang, AddressSanitizer and UBSan and runs the tests once more, with bounded libFuzzer runs of
# the slice-file readers and of the other readers of outside bytes (tests/fuzz/); then builds the binaries of
# the tests labelled "threads" with clang and ThreadSanitizer and runs those tests; last, builds the
# slice-file library and its tests for the board (armhf) and runs them under qemu-arm.
# Each step (a build, a run of tests) is said with the time it starts and the time it took, and the run ends with
# the list of the steps' times.
# Extra arguments go to ctest, in every pass (for example: ./test.sh -R Store).
#   TESSARON_BUILD_DIR       build folder of the first pass (build)
#   TESSARON_FUZZ_BUILD_DIR  build folder of the sanitizer pass (build-fuzz)
#   TESSARON_SKIP_SANITIZE=1 leaves the sanitizer pass out (TESSARON_SKIP_FUZZ=1 too, its older name); a pass
#                            left out is said, and CI (.ci/run) refuses these switches
#   TESSARON_TSAN_BUILD_DIR  build folder of the ThreadSanitizer pass (build-tsan)
#   TESSARON_SKIP_TSAN=1     leaves the ThreadSanitizer pass out
#   TESSARON_BOARD_BUILD_DIR build folder of the board pass (build-armhf)
#   TESSARON_SKIP_BOARD=1    leaves the board pass out
#   TESSARON_CMAKE_ARGS      more CMake options for the first pass (refused by CI)
#   TESSARON_TEST_LOAD=N     runs N busy workers per core beside the tests (not the builds), to reproduce a
#                            loaded machine: TESSARON_TEST_LOAD=2 on 8 cores keeps 16 busy loops running
#   TESSARON_ALLOW_SKIP=1    lets a test skip when it looked for a tool it needs and the host lacks it (its whole
#                            reason "host lacks TOOL" or "host lacks library NAME", and the host indeed lacks
#                            it); without it any skipped test fails the run, and any other skip always does.
#                            Refused by CI
set -euo pipefail
cd "$(dirname "$0")"

# The runs of a pass, its load mode and its gate (an empty run or a skip fails it): tests/tools/passes.sh.
source tests/tools/passes.sh
refuse_skips_under_ci

step "what is missing installed"
./scripts/install-deps.sh

build=${TESSARON_BUILD_DIR:-build}
fuzz_build=${TESSARON_FUZZ_BUILD_DIR:-build-fuzz}
tsan_build=${TESSARON_TSAN_BUILD_DIR:-build-tsan}
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3)
jobs=$(nproc)
status=0

passes_init "$@"
trap 'stop_load; say_step_times; say_failures' EXIT
trap 'exit 1' INT TERM HUP

step "build of $build"
cmake -S . -B "$build" -G Ninja -DTESSARON_TESTS=ON -DTESSARON_CONFINED=ON -DPython3_EXECUTABLE="$python" \
  ${TESSARON_CMAKE_ARGS:-}
cmake --build "$build" --parallel "$jobs"
run_tests "$build" "" "$@"

# Second pass: every component but the benchmarks with clang (-Werror as in the first), AddressSanitizer and
# UBSan, the fuzz targets included (each runs a bounded time, label "fuzz"). The confinement checker (strace)
# stays in the first pass: it checks file access, which the sanitizers do not change, and LeakSanitizer cannot
# run under ptrace. So do the power-cut checks (label "powercut"): the campaign's short form measures the
# program as the first pass builds it, and where a cut lands in a writer does not change under the sanitizers.
if ! pass_left_out sanitizer TESSARON_SKIP_SANITIZE TESSARON_SKIP_FUZZ; then
  step "build of $fuzz_build"
  CC=clang CXX=clang++ cmake -S . -B "$fuzz_build" -G Ninja -DTESSARON_TESTS=ON -DPython3_EXECUTABLE="$python" \
    -DTESSARON_SANITIZE=ON -DTESSARON_FUZZ=ON -DTESSARON_CONFINED=OFF -DTESSARON_BENCH=OFF -UTESSARON_COMPONENTS
  cmake --build "$fuzz_build" --parallel "$jobs"
  # tests/lsan.supp lists the leak reports that are not ours, each with its reason (none today); a probe that
  # leaks an OpenSSL object of its own must still be reported under it (lsan_reports_our_leaks). An entry is
  # matched against every frame of the allocation's stack, so it needs whole stacks: the fast unwinder loses the
  # frames below a library built without frame pointers (OpenSSL, Qt). Whole stacks cost the pass's tests a
  # sixth to a half more time, so they are taken while the file has an entry.
  lsan_stacks=
  ! grep -q '^leak:' tests/lsan.supp || lsan_stacks=fast_unwind_on_malloc=0
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp $lsan_stacks ${LSAN_OPTIONS:-}"
  # The long runs' levels mean nothing under the sanitizer's allocator (label longrun).
  run_tests "$fuzz_build" "|confined|longrun|powercut" "$@"
fi

# Third pass: ThreadSanitizer over the tests labelled "threads" (the print loop raced by the LAN bridge and
# the cloud link, and the like); only their binaries are built. A report fails the test (exit code 66).
# tests/tsan.supp names the few reports from inside uninstrumented libraries, each with its reason.
if ! pass_left_out ThreadSanitizer TESSARON_SKIP_TSAN; then
  step "build of $tsan_build"
  CC=clang CXX=clang++ cmake -S . -B "$tsan_build" -G Ninja -DTESSARON_TESTS=ON -DPython3_EXECUTABLE="$python" \
    -DTESSARON_TSAN=ON -DTESSARON_CONFINED=OFF -DTESSARON_BENCH=OFF -UTESSARON_COMPONENTS
  cmake --build "$tsan_build" --parallel "$jobs" --target tessaron_threads_tests
  export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
  run_tests "$tsan_build" "|confined" -L '^threads$' "$@"
fi
# Fourth pass: the board's build (32-bit ARM hard-float, cross-compiled, tests under qemu-arm), a subset that
# fits CI's time: the slice-file library, where offsets, sizes and byte order of files matter, and its tests
# but for three long step-generator simulations (the whole suite: ./scripts/board.sh test); and the release's
# stand-in switch and version (label release: the release configured beside this build, no firmware built).
if ! pass_left_out board TESSARON_SKIP_BOARD; then
  board_build=${TESSARON_BOARD_BUILD_DIR:-build-armhf}
  step "board's tools installed"
  ./scripts/board.sh deps
  step "build of $board_build"
  cmake -S . -B "$board_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake -DTESSARON_TESTS=ON \
    -DPython3_EXECUTABLE="$python"
  cmake --build "$board_build" --parallel "$jobs" --target kldlp_tests
  start_load
  run_ctest "$board_build" junit-board.xml -L '^(slicefile|release)$' \
    -E 'PlannerEstimate\.(EqualPlansAreTimedOnce|EstimatesOnTwoThreadsKeepTheirOwnState)$|StepperPlan\.SixteenMovesArePlannedSeventeenRefused$' "$@"
  stop_load
  check_pass "$board_build/junit-board.xml"
fi
say_passes_left_out
exit $status
