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
  /usr/bin/python3 "$src/main/tests/gui/touchtap.py" "$root/dev/input/event0" "$@"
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
