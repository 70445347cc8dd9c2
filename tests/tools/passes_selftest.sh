#!/usr/bin/env bash
# Self-test of test.sh's passes (tests/tools/passes.sh) on a made-up build folder of three tests: a pass whose
# label matches nothing, or whose live run finds no test, fails; so does a pass with a skip for a tool this host
# has, or for any other reason, allowed or not; a whole pass, and one narrowed by test.sh's own arguments, passes.
# A pass left out is said, and refused under CI, as are the switches that allow a skip or change the build's
# options. A failed test is named again in the run's last lines.
# usage: passes_selftest.sh PYTHON
set -euo pipefail
python=$1
jobs=2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
source "$(dirname "$0")/passes.sh"

# A build folder as ctest reads it: "steady" and "threads" ran, a live test, and a test that skips for sh.
folder() {
  mkdir -p "$1"
  cat >"$1/CTestTestfile.cmake" <<CTEST
add_test(steady_one "/bin/sh" "-c" "exit 0")
set_tests_properties(steady_one PROPERTIES LABELS "threads")
add_test(live_one "/bin/sh" "-c" "exit 0")
set_tests_properties(live_one PROPERTIES LABELS "live;threads")
${2:-}
CTEST
}
folder "$tmp/whole"
folder "$tmp/no-live"
sed -i '/live_one/d' "$tmp/no-live/CTestTestfile.cmake"
folder "$tmp/skips" 'add_test(skip_one "/bin/sh" "-c" "echo SKIP: host lacks sh; exit 77")
set_tests_properties(skip_one PROPERTIES SKIP_RETURN_CODE 77 LABELS "threads")'
folder "$tmp/other-skip" 'add_test(skip_other "/bin/sh" "-c" "echo SKIP: no mount namespace here; exit 77")
set_tests_properties(skip_other PROPERTIES SKIP_RETURN_CODE 77 LABELS "live")'

failed=0
cases=0
# expect WANT ALLOW "TEST.SH ARGUMENTS" FOLDER RUN_TESTS ARGUMENTS...
expect() {
  local want=$1 allow=$2 args=$3 what
  shift 3
  what="$*, test.sh's arguments '$args', TESSARON_ALLOW_SKIP=$allow"
  cases=$((cases + 1))
  status=0
  # shellcheck disable=SC2086
  TESSARON_ALLOW_SKIP=$allow passes_init $args
  run_tests "$@" >"$tmp/out" 2>&1
  if [ "$status" != "$want" ]; then
    failed=$((failed + 1))
    echo "FAIL: $what: status $status, expected $want"
    cat "$tmp/out"
  fi
}
expect 0 0 "" "$tmp/whole" ""
expect 0 0 "" "$tmp/whole" "|confined" -L '^threads$'
expect 1 0 "" "$tmp/whole" "" -L '^no-such-label$'
expect 1 0 "" "$tmp/no-live" ""
# Tests chosen by hand (test.sh's arguments) may leave a run, or a whole pass, empty.
expect 0 0 "-R steady_one" "$tmp/whole" "" -R steady_one
expect 0 0 "-R nothing" "$tmp/whole" "" -R nothing
expect 1 0 "" "$tmp/skips" ""
expect 1 1 "" "$tmp/skips" ""
expect 1 1 "" "$tmp/other-skip" ""

# A failed test is named again in the run's last lines, with its folder and run.
folder "$tmp/failing" 'add_test(fails_one "/bin/sh" "-c" "exit 3")
set_tests_properties(fails_one PROPERTIES LABELS "live")'
expect 1 0 "" "$tmp/failing" ""
cases=$((cases + 1))
said=$(say_failures)
if [ "$said" != "test.sh: what failed
  $tmp/failing, junit-live: fails_one" ]; then
  failed=$((failed + 1))
  echo "FAIL: a failed test said: '$said'"
fi

# A pass left out by its switch is said, at once and in the run's last line; under CI a switch is refused before
# anything runs, and a switch set to 0 is no switch.
said=$(TESSARON_SKIP_TSAN=1 bash -c 'source "$1"; pass_left_out ThreadSanitizer TESSARON_SKIP_TSAN && say_passes_left_out' \
  _ "$(dirname "$0")/passes.sh")
cases=$((cases + 1))
if [ "$said" != "test.sh: the ThreadSanitizer pass is left out (TESSARON_SKIP_TSAN=1)
test.sh: passes left out: ThreadSanitizer (TESSARON_SKIP_TSAN=1)" ]; then
  failed=$((failed + 1))
  echo "FAIL: a pass left out said: '$said'"
fi
# under_ci WANT SWITCHES...: the exit status of refuse_skips_under_ci with TESSARON_CI=1 and the switches set,
# and none of the caller's own (board.sh runs this with the TESSARON_CMAKE_ARGS it was given).
under_ci() {
  local want=$1 got=0
  shift
  cases=$((cases + 1))
  env -u TESSARON_SKIP_SANITIZE -u TESSARON_SKIP_FUZZ -u TESSARON_SKIP_TSAN -u TESSARON_SKIP_BOARD \
    -u TESSARON_ALLOW_SKIP -u TESSARON_CMAKE_ARGS TESSARON_CI=1 "$@" bash -c 'source "$1"; refuse_skips_under_ci' _ "$(dirname "$0")/passes.sh" \
    >"$tmp/out" 2>&1 || got=$?
  if [ "$got" != "$want" ]; then
    failed=$((failed + 1))
    echo "FAIL: under CI with $*: status $got, expected $want"
    cat "$tmp/out"
  fi
}
under_ci 0 TESSARON_SKIP_TSAN=0
under_ci 2 TESSARON_SKIP_TSAN=1
under_ci 2 TESSARON_SKIP_SANITIZE=1
under_ci 2 TESSARON_SKIP_FUZZ=1
under_ci 2 TESSARON_SKIP_BOARD=yes
under_ci 0 TESSARON_ALLOW_SKIP=0 TESSARON_CMAKE_ARGS=
under_ci 2 TESSARON_ALLOW_SKIP=1
under_ci 2 "TESSARON_CMAKE_ARGS=-DTESSARON_COMPONENTS=slicefile"
echo "passes_selftest: $failed of $cases cases failed"
[ "$failed" = 0 ]
