#!/bin/sh
# The demo screen in an SDL window under a virtual X server: the window shows what the frame buffer holds.
# usage: sdl_window_check.sh DEMO OUTDIR
set -e
command -v xvfb-run >/dev/null || { echo "SKIP: host lacks xvfb-run"; exit 77; }
xvfb-run -a -s "-screen 0 800x600x24" "$1" --sdl --ms 300 --png "$2/demo_sdl_frame.png" \
  --screenshot "$2/demo_sdl_window.png"
cmp "$2/demo_sdl_frame.png" "$2/demo_sdl_window.png"
