#!/usr/bin/env bash
# The panel viewer under Xvfb: its window opens and a click sent with xdotool reaches the touch driver.
# usage: viewer_check.sh PANELVIEW TOUCHPROBE
set -euo pipefail
viewer=$1
probe=$2
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: host lacks $tool"; exit 77; }
done
tmp=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT
mkdir -p "$tmp/root/dev/input"
mkfifo "$tmp/root/dev/input/event0"
head -c 153600 /dev/zero > "$tmp/root/dev/spidev1.0"

# Xvfb picks a free display number itself and writes it to the pipe once it accepts clients.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp > "$tmp/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 number <&3 || { echo "FAIL: Xvfb did not start"; cat "$tmp/xvfb.log"; exit 1; }
export DISPLAY=":$number"

TESSARON_ROOT="$tmp/root" "$probe" > "$tmp/probe.out" &
probe_pid=$!
"$viewer" --root "$tmp/root" --rotate 90 --scale 2 &
viewer_pid=$!
pids+=($viewer_pid)
win=""
# Generous waits: on a loaded machine the window can take seconds to map.
for _ in $(seq 300); do
  win=$(xdotool search --onlyvisible --name "Tessaron panel" 2>/dev/null | head -1) && [ -n "$win" ] && break
  sleep 0.1
done
if [ -z "$win" ]; then
  # What was there instead, for the next look at a failure seen once on a loaded machine.
  echo "FAIL: the viewer window did not open"
  if kill -0 "$viewer_pid" 2>/dev/null; then
    echo "  the viewer still runs; its windows, mapped or not: $(xdotool search --name 'Tessaron panel' 2>&1 | tr '\n' ' ')"
  else
    wait "$viewer_pid"
    echo "  the viewer ended with status $?"
  fi
  echo "  Xvfb said:"; tail -5 "$tmp/xvfb.log"
  exit 1
fi
# Logical point (100, 50) is at (200, 100) in the window at scale 2. A click that lands before the viewer
# reads its events is sent again; the probe ends at the first press it sees.
# The window is looked up again for every try: making the renderer can replace the first window the viewer
# showed, and a click on the gone one fails with BadWindow.
for _ in $(seq 10); do
  win=$(xdotool search --onlyvisible --name "Tessaron panel" 2>/dev/null | head -1) || true
  if [ -n "$win" ]; then
    xdotool mousemove --window "$win" 200 100 mousedown 1 || true
    sleep 0.3
    xdotool mouseup 1 || true
  else
    sleep 0.3
  fi
  for _ in $(seq 20); do kill -0 "$probe_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$probe_pid" 2>/dev/null || break
done
kill -0 "$probe_pid" 2>/dev/null && { kill "$probe_pid"; echo "FAIL: the touch driver saw no press"; exit 1; }
wait "$probe_pid" || { echo "FAIL: the touch driver saw no press"; exit 1; }
got=$(cat "$tmp/probe.out")
[ "$got" = "100 50" ] || { echo "FAIL: touch driver got '$got', expected '100 50'"; exit 1; }
echo "viewer click reached the touch driver at $got"
