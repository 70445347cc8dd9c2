#!/usr/bin/env bash
# ./run.sh headless: installs (nothing missing here), builds, starts the printer and saves the panel as a PNG
# that python3-pil opens; ending run.sh ends the printer with status 0.
# usage: run_sh_check.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
tmp=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$tmp"' EXIT
TESSARON_BUILD_DIR="$build" "$src/run.sh" --root "$tmp/root" --png "$tmp/panel.png" > "$tmp/run.out" 2>&1 &
pid=$!
for _ in $(seq 600); do
  grep -q "panel saved as" "$tmp/run.out" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || { cat "$tmp/run.out"; echo "FAIL: run.sh ended"; exit 1; }
  sleep 0.2
done
/usr/bin/python3 - "$tmp/panel.png" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1])
assert im.size == (320, 240), im.size
PY
grep -q "MODELS:QX31" "$tmp/root/board.log" || { echo "FAIL: no model announcement"; exit 1; }
kill -TERM "$pid"
wait "$pid" || true
grep -q "exit the app \[15\]" "$tmp/root/mnt/UDISK/trovRunning.log" || { echo "FAIL: printer not ended"; exit 1; }
echo "run.sh started the printer headless and saved the panel"
