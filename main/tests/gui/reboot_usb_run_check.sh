#!/usr/bin/env bash
# ./run.sh headless with a USB stick: the stick's files are at /mnt/exUDISK with the presence nodes; the
# root's reboot, run as the program runs it, ends the program and run.sh starts it again on the same root
# (the log shows a second start); the stick is pulled and plugged again while the printer runs; ending
# run.sh ends the restarted program and run.sh itself.
# usage: reboot_usb_run_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
tmp=$(mktemp -d)
pid=""
trap '[ -z "$pid" ] || kill -TERM "$pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"' EXIT
root="$tmp/root"
fail() { echo "FAIL: $*"; cat "$tmp/run.out" 2>/dev/null || true; exit 1; }

mkdir -p "$tmp/stick"
echo "not a real print" > "$tmp/stick/cube.kldlpv4"
TESSARON_BUILD_DIR="$build" "$src/run.sh" --root "$root" --png "$tmp/panel.png" --usb "$tmp/stick" \
  > "$tmp/run.out" 2>&1 &
pid=$!
for _ in $(seq 600); do
  grep -q "panel saved as" "$tmp/run.out" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || fail "run.sh ended"
  sleep 0.2
done
grep -q "panel saved as" "$tmp/run.out" || fail "the panel was never drawn"

plugged() { [ -e "$root/dev/sda" ] && grep -q ' sda1$' "$root/proc/partitions" && [ -f "$root/mnt/exUDISK/cube.kldlpv4" ]; }
plugged || fail "the stick is not plugged"

starts() { grep -c "Program Start" "$root/mnt/UDISK/trovRunning.log" || true; }
first=$(pgrep -P "$pid" -x Tessaron) || fail "no printer program under run.sh"
[ "$(starts)" = 1 ] || fail "$(starts) program starts before the reboot"
# As the program runs it: the device path mapped into the root, the root in the environment.
TESSARON_ROOT="$root" "$root/sbin/reboot" -f
for _ in $(seq 300); do [ "$(starts)" = 2 ] && break; sleep 0.1; done
[ "$(starts)" = 2 ] || fail "the printer did not start again"
grep -q "reboot -f" "$root/tmp/commands.log" || fail "the reboot was not recorded"
grep -q "run.sh: the printer reboots" "$tmp/run.out" || fail "run.sh did not say it rebooted"
! kill -0 "$first" 2>/dev/null || fail "the first program still runs"
second=$(pgrep -P "$pid" -x Tessaron) || fail "no printer program after the reboot"
[ "$second" != "$first" ] || fail "the same program still runs"
[ ! -e "$root/reboot.request" ] || fail "the reboot request was left behind"
plugged || fail "the stick did not stay in over the reboot"

"$src/scripts/usbstick.sh" pull "$root"
! plugged || fail "the stick is still there after the pull"
[ -d "$root/mnt/exUDISK" ] && [ -z "$(ls -A "$root/mnt/exUDISK")" ] || fail "the mount point is not empty"
[ -f "$tmp/stick/cube.kldlpv4" ] || fail "the pull lost the stick's file"
"$src/scripts/usbstick.sh" plug "$root" "$tmp/stick"
plugged || fail "the stick did not come back"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" = 143 ] || fail "run.sh ended with status $status after TERM"
! kill -0 "$second" 2>/dev/null || fail "the restarted program outlived run.sh"
grep -q "exit the app \[15\]" "$root/mnt/UDISK/trovRunning.log" || fail "the restarted program was not ended"
echo "run.sh rebooted the printer on request and plugged and pulled the stick"
