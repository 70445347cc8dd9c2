#!/usr/bin/env bash
# ./run.sh headless on a fresh root, driven by touches: the welcome screen's language row opens the language
# grid, the "简体中文" tile stores the choice (the UI settings then hold currentLangIndex 1); a restart with
# loginNum 1 opens the home screen, which counts the start (loginNum 2).
# usage: firstscreens_run_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
tmp=$(mktemp -d)
pid=""
stop() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
  fi
}
trap 'stop; rm -rf "$tmp"' EXIT
root="$tmp/root"
ini="$root/usr/bin/Tessaron/TORVE_UIConfig.ini"

start() {
  TESSARON_BUILD_DIR="$build" "$src/run.sh" --root "$root" --png "$tmp/panel.png" > "$tmp/run.out" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    grep -q "panel saved as" "$tmp/run.out" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || { cat "$tmp/run.out"; echo "FAIL: run.sh ended"; exit 1; }
    sleep 0.2
  done
  echo "FAIL: the panel was never drawn"; exit 1
}

# One UI setting, read as Python's configparser reads the file.
setting() {
  /usr/bin/python3 - "$ini" "$1" <<'PY'
import configparser, sys
ini = configparser.ConfigParser(interpolation=None, strict=False)
ini.optionxform = str
ini.read(sys.argv[1], encoding="utf-8")
print(ini.get("General", sys.argv[2], fallback=""))
PY
}

# Taps at logical points of the 320 x 240 panel: press and release as the touch panel reports them.
tap() {
  /usr/bin/python3 - "$root/dev/input/event0" "$@" <<'PY'
import struct, sys, time
EV_SYN, EV_KEY, EV_ABS, ABS_X, ABS_Y, BTN_TOUCH = 0, 1, 3, 0, 1, 0x14A
def batch(x, y, button):
    raw_x = int(2100 + (x - 160 + 0.5) * 10.784483)
    raw_y = int(2000 + (y - 120 + 0.5) * -13.0251)
    now = time.time()
    sec, usec = int(now), int((now % 1) * 1e6)
    events = [(EV_ABS, ABS_Y, raw_x), (EV_ABS, ABS_X, raw_y), (EV_KEY, BTN_TOUCH, button), (EV_SYN, 0, 0)]
    return b"".join(struct.pack("llHHi", sec, usec, t, c, v) for t, c, v in events)
with open(sys.argv[1], "wb", buffering=0) as fifo:
    for i in range(2, len(sys.argv), 2):
        x, y = int(sys.argv[i]), int(sys.argv[i + 1])
        fifo.write(batch(x, y, 1))
        time.sleep(0.15)
        fifo.write(batch(x, y, 0))
        time.sleep(1.0)
PY
}

start
[ "$(setting loginNum)" = "0" ] || { echo "FAIL: not a fresh first start"; exit 1; }
tap 160 138 221 65  # the language row of the welcome screen, then the "简体中文" tile of the grid
for _ in $(seq 50); do [ "$(setting currentLangIndex)" = "1" ] && break; sleep 0.1; done
[ "$(setting currentLangIndex)" = "1" ] || { echo "FAIL: currentLangIndex is '$(setting currentLangIndex)'"; exit 1; }
stop

/usr/bin/python3 - "$ini" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
open(sys.argv[1], "w", encoding="utf-8").write(re.sub(r"(?m)^loginNum=.*$", "loginNum=1", text))
PY
start
for _ in $(seq 100); do [ "$(setting loginNum)" = "2" ] && break; sleep 0.1; done
[ "$(setting loginNum)" = "2" ] || { echo "FAIL: loginNum is '$(setting loginNum)' after the restart"; exit 1; }
echo "run.sh: the language was chosen by touches and the home screen counted the next start"
