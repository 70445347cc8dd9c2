#!/usr/bin/env bash
# Starts the simulated printer: installs what is missing, builds, prepares a device root and runs the printer
# program with the motion-board simulator and, when there is a display, the panel viewer. Ctrl-C ends what
# it started.
#
#   ./run.sh [--root DIR] [--product NAME] [--png FILE] [--fixture] [--camera] [--usb DIR] [--board]
#     --root DIR      the device root (default: $XDG_STATE_HOME/tessaron/root, else ~/.local/state/tessaron/root);
#                     earlier runs' changes in it are kept
#     --product NAME  the machine model: written to the root's /device/VBK/factory/product.txt, which the
#                     printer's start-up hands over as "product" (a new root: QX31; the seed has QX31 and QV58P)
#     --png FILE      once the panel has been drawn, save it as PNG (no display needed); keeps running
#     --fixture       plug the mask-calibration fixture simulator in at /dev/ttyUSB0 (log: <root>/fixture.log)
#     --camera        plug the time-lapse camera in at /dev/video0: prints with time-lapse on record a video
#     --usb DIR       plug a USB stick holding DIR's files (mounted at /mnt/exUDISK); while the printer runs,
#                     scripts/usbstick.sh pull ROOT / plug ROOT DIR takes it out and puts it back
#     --board         the board's program: Tessaron built for 32-bit ARM (scripts/board.sh build, in
#                     build-armhf/ or TESSARON_BOARD_BUILD_DIR) under qemu-arm, against the same simulators
# What the panel shows, one label or picture a line after its place ("x1 y1 x2 y2<TAB>text" or
# "x1 y1 x2 y2<TAB>image:S:name.png"), is in <root>/panel.txt.
# A reboot the printer asks for (region change, factory reset, serial number, a firmware update) ends the program
# and starts it again on the same root; firmware an update installed into the root starts instead of the build's.
#   TESSARON_SIM_TIME_SCALE=F  the motion board's moves and exposures take F times their time (default 1)
#   TESSARON_PRELOAD=LIB       a library preloaded into the printer program alone (libfaketime moves its clock)
set -euo pipefail
cd "$(dirname "$0")"
here=$(pwd)

root="${XDG_STATE_HOME:-$HOME/.local/state}/tessaron/root"
product=""
png=""
fixture=0
camera=0
usb=""
board=0
while [ $# -gt 0 ]; do
  case "$1" in
    --root) root=$2; shift 2 ;;
    --product) product=$2; shift 2 ;;
    --png) png=$2; shift 2 ;;
    --fixture) fixture=1; shift ;;
    --camera) camera=1; shift ;;
    --usb) usb=$2; shift 2 ;;
    --board) board=1; shift ;;
    -h|--help) sed -n '2,21p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

# TESSARON_BUILD_CHECKED=1: the caller (a test harness that starts the printer many times) installed what is
# needed and built the programs below once before its first start; each start then goes straight to the root.
checked=${TESSARON_BUILD_CHECKED:-0}
[ "$checked" = 1 ] || ./scripts/install-deps.sh

build=${TESSARON_BUILD_DIR:-build}
case "$build" in /*) ;; *) build="$here/$build" ;; esac
python=/usr/bin/python3
# One build at a time in a build folder: two printers started together (two products, two roots) wait
# for each other here instead of running two builds over the same files.
mkdir -p "$build"
[ "$checked" = 1 ] || (
  flock 9
  cmake -S . -B "$build" -G Ninja -DTESSARON_TESTS=ON -DPython3_EXECUTABLE="$python" ${TESSARON_CMAKE_ARGS:-} \
    >/dev/null
  # With --board the printer program is the board's (below); the host builds the simulators and tools.
  programs=(motionboard_sim fixture_sim panelview kldlptool)
  [ "$board" = 1 ] || programs+=(Tessaron)
  cmake --build "$build" --parallel "$(nproc)" --target "${programs[@]}"
) 9> "$build/.run_sh.lock"
# The board's program: built for arm-linux-gnueabihf, started under qemu-arm; the simulators stay the host's.
built_program="$build/main/Tessaron"
emulator=()
event_time=()
if [ "$board" = 1 ]; then
  board_build=${TESSARON_BOARD_BUILD_DIR:-build-armhf}
  case "$board_build" in /*) ;; *) board_build="$here/$board_build" ;; esac
  mkdir -p "$board_build"
  [ "$checked" = 1 ] || (
    flock 9
    TESSARON_BOARD_BUILD_DIR="$board_build" ./scripts/board.sh build > /dev/null
  ) 9> "$board_build/.run_sh.lock"
  built_program="$board_build/main/Tessaron"
  emulator=("$python" -S "$here/scripts/board_emulator.py")
  event_time=(--event-time 32)  # the touch panel's events as the board's kernel writes them
fi

# The device root: the seed, without overwriting what earlier runs changed.
mkdir -p "$root"
root=$(cd "$root" && pwd)
new_wifi=0
[ -f "$root/etc/wifi/wpa_supplicant.conf" ] || new_wifi=1
cp -rn sim/rootfs/. "$root/"
# Puts a file of the simulation (SOURCE) in place (TARGET, with MODE) when it differs: beside it, synced, renamed
# over it and its folder synced, as a factory or an update leaves it; a power cut then never finds it half there.
refresh() {
  if ! cmp -s "$1" "$2"; then
    install -m "$3" "$1" "$2.new" && sync "$2.new" && mv -f "$2.new" "$2" && sync "$(dirname "$2")"
  fi
}
# The factory wrote the model the printer is: the one asked for, else the one the root already is.
identity="$root/device/VBK/factory"
if [ -n "$product" ]; then
  asked=$(mktemp)
  printf '%s' "$product" > "$asked"
  refresh "$asked" "$identity/product.txt" 644
  rm -f "$asked"
fi
product=$(cat "$identity/product.txt")
# A new root starts on the workshop's network, stored and connected (the seed itself stores none, as a printer
# leaves the factory).
if [ "$new_wifi" = 1 ]; then
  printf '\nnetwork={\n\tssid="Workshop"\n\tpsk="resin-printer-1"\n\tkey_mgmt=WPA-PSK\n}\n' \
    >> "$root/etc/wifi/wpa_supplicant.conf"
  echo Workshop > "$root/etc/wifi/simconnected"
fi
# The USB stick: plugged when asked for, else out (it is not part of the printer).
if [ -n "$usb" ]; then
  ./scripts/usbstick.sh plug "$root" "$usb"
else
  ./scripts/usbstick.sh pull "$root"
fi
mkdir -p "$root/dev/input" "$root/mnt/UDISK" "$root/tmp" "$root/device/config" \
         "$root/usr/share/fonts" "$root/usr/bin/Tessaron/resistive_img_png"
# Panel and GPIO stand-ins (the panel model keeps the frame in the SPI one).
touch "$root/dev/spidev1.0" "$root/dev/lgc_gpio"
touch "$root/dev/disp"
# The time-lapse capture program's stand-in (ours, so refreshed on every run); the camera is the presence of
# /dev/video0.
refresh sim/videocapture/klVideoCapture-daemon "$root/usr/bin/klVideoCapture-daemon" 755
# The system's firmware updater stand-in, ours too.
refresh sim/rootfs/usr/bin/swupdate_cmd.sh "$root/usr/bin/swupdate_cmd.sh" 755
rm -f "$root/dev/video0"
if [ "$camera" = 1 ]; then touch "$root/dev/video0"; fi
# The touch panel: a FIFO the viewer writes input events into.
[ -p "$root/dev/input/event0" ] || { rm -f "$root/dev/input/event0"; mkfifo "$root/dev/input/event0"; }
# The two font files under their device names, from the installed CJK fonts. That font lacks letters the
# device's own font has (Polish and Turkish ones such as ł, ę, ş, ğ, ı); the toolkit takes those from the font
# in usr/share/fonts/fallback/ (a host stand-in, not on the device).
cjk=/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc
for font in msyh.ttc NotoSansKR-Regular.otf; do
  [ -e "$root/usr/share/fonts/$font" ] || ln -s "$cjk" "$root/usr/share/fonts/$font"
done
mkdir -p "$root/usr/share/fonts/fallback"
ln -sfn /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$root/usr/share/fonts/fallback/DejaVuSans.ttf"
"$python" sim/pictures/draw_pictures.py "$root/usr/bin/Tessaron/resistive_img_png"

group=$(printf '%s' "$product" | tr -d '-' | sed 's/R$//')
# One machine key of the product's group in the root's seed, or the fallback given.
seed_key() {
  "$python" - "$root/usr/bin/Tessaron/torvemachine.ini" "$group" "$1" "$2" <<'PY'
import configparser, sys
ini = configparser.ConfigParser(interpolation=None, strict=False)
ini.optionxform = str
ini.read(sys.argv[1], encoding="utf-8")
print(ini.get(sys.argv[2], sys.argv[3], fallback=sys.argv[4]))
PY
}
# The panel's rotation, as the program decides it from "IsHorizontal".
case "$(seed_key IsHorizontal "")" in
  true|"") case "$group" in *[Tt]704*) rotate=90 ;; *) rotate=0 ;; esac ;;
  *) rotate=90 ;;
esac
# The motion board's platform travels LevelHeight from its top end stop down to the vat.
floor=$(seed_key LevelHeight -1)
# The exposure LCD's frame buffer, file-backed, the size of the product's panel: one 32-bit pixel carries three
# sub-pixels, so OriginalResolutionX / 3 x OriginalResolutionY (1920 x 1200 for a product the seed lacks). A
# root last run as another product gets the new size.
fbx=$(( $(seed_key OriginalResolutionX 5760) / 3 ))
fby=$(seed_key OriginalResolutionY 1200)
fbinfo=$(printf 'xres=%s\nyres=%s\nbits_per_pixel=32' "$fbx" "$fby")
if [ "$(cat "$root/dev/fb0.info" 2>/dev/null)" != "$fbinfo" ] || [ ! -f "$root/dev/fb0" ]; then
  printf '%s\n' "$fbinfo" > "$root/dev/fb0.info"
  rm -f "$root/dev/fb0"
  truncate -s $((fbx * fby * 4)) "$root/dev/fb0"
fi
# A fresh root offers one print file: a small sample for the product started, made by our own writer.
sample="$root/mnt/UDISK/sample-$group.kldlpv4"
[ -e "$sample" ] || "$build/slicefile/tools/kldlptool" sample "$root/usr/bin/Tessaron/torvemachine.ini" "$sample" \
  --machine "$group" > /dev/null

pids=()
tessaron=""
cleanup() {
  trap - INT TERM EXIT
  for pid in $tessaron "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM

"$build/sim/motionboard/motionboard_sim" --link "$root/dev/ttyS2" --log "$root/board.log" --state "$root/board.state" \
  --floor "$floor" --time-scale "${TESSARON_SIM_TIME_SCALE:-1}" > "$root/board.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -e "$root/dev/ttyS2" ] && break; sleep 0.05; done
rm -f "$root/dev/ttyUSB0"
if [ "$fixture" = 1 ]; then
  # The fixture reads the light from the board's LED current and UV switch and the frame buffer.
  "$build/sim/fixture/fixture_sim" --link "$root/dev/ttyUSB0" --board-state "$root/board.state" --fb "$root/dev/fb0" \
    --log "$root/fixture.log" > "$root/fixture.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -e "$root/dev/ttyUSB0" ] && break; sleep 0.05; done
fi

# The device's start-up hands the printer its identity from the factory files, read again at every start (a
# factory command may have written them before a reboot): "product", "snum" and "dn". A missing file leaves its
# variable unset.
identity_env=()
read_identity() {
  identity_env=()
  local name file
  for name in product snum dn; do
    file="$identity/$name.txt"
    [ -f "$file" ] && identity_env+=("$name=$(cat "$file")")
  done
  return 0
}
# Firmware that an update installed into the root (swupdate_cmd.sh) runs instead of the build's program, with
# its libraries, once its programs and libraries match the sums the installer recorded; a root caught between
# two firmwares, or a program that is not whole, is never started: the build's program starts then.
program=""
firmware_env=()
choose_program() {
  local installed="$root/usr/bin/Tessaron/Tessaron" record="$root/etc/swupdate/installed.sha256"
  program=$built_program
  firmware_env=()
  [ -e "$installed" ] || return 0
  if [ -f "$record" ] && (cd "$root" && sha256sum --quiet --strict -c "$record") > /dev/null 2>&1; then
    program=$installed
    firmware_env=("LD_LIBRARY_PATH=$root/usr/lib")
    echo "run.sh: starting the firmware installed in the root"
  else
    echo "run.sh: the firmware installed in the root does not match $record; starting the build's program"
  fi
}
# As the board's start does before the printer's: a firmware install a power cut stopped is ended whole by the
# updater (the image's own script, which it left in the update area, puts the new firmware in place or the old
# one back). A root that cannot be made whole is not started.
update_area="$root/usr/share/tessaron-update"
end_install() {
  if [ -e "$update_area" ] || [ -L "$update_area" ]; then
    TESSARON_ROOT="$root" "$root/usr/bin/swupdate_cmd.sh" --resume
  fi
}
# The reboot stand-in in the root leaves reboot.request beside the device folders.
start_printer() {
  rm -f "$root/reboot.request"
  if ! end_install; then
    echo "run.sh: the firmware install in $update_area could not be ended; the printer is not started" >&2
    return 1
  fi
  read_identity
  choose_program
  local preload=()
  [ -z "${TESSARON_PRELOAD:-}" ] || preload=(LD_PRELOAD="$TESSARON_PRELOAD")
  env -u product -u snum -u dn TESSARON_ROOT="$root" LV_LITE_TEXT_FILE="$root/panel.txt" "${identity_env[@]}" \
    "${firmware_env[@]}" "${preload[@]}" "${emulator[@]}" "$program" >> "$root/tessaron.out" 2>&1 &
  tessaron=$!
}
: > "$root/tessaron.out"
start_printer || exit 1
echo "run.sh: printer running (root $root, product $product, log $root/mnt/UDISK/trovRunning.log)"

viewer="$build/sim/panelview/panelview"
if [ -n "$png" ]; then
  # The first flush fills the whole panel.
  for _ in $(seq 100); do
    [ "$(stat -c %s "$root/dev/spidev1.0")" -ge 153600 ] && break
    sleep 0.1
  done
  sleep 0.3
  "$viewer" --root "$root" --rotate "$rotate" --png "$png"
  echo "run.sh: panel saved as $png"
elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$viewer" --root "$root" --rotate "$rotate" "${event_time[@]}" &
  pids+=($!)
else
  echo "run.sh: no display; save the panel with: $viewer --root $root --rotate $rotate --png panel.png"
fi
echo "run.sh: Ctrl-C ends the printer"
# Until the printer ends by itself: a reboot request ends it at once, as "reboot -f" does (nothing saved on
# the way out), and starts it again; the board, the fixture and the viewer stay.
while :; do
  while kill -0 "$tessaron" 2>/dev/null && [ ! -e "$root/reboot.request" ]; do sleep 0.2; done
  if [ ! -e "$root/reboot.request" ]; then
    break
  fi
  kill -KILL "$tessaron" 2>/dev/null || true
  wait "$tessaron" 2>/dev/null || true
  echo "run.sh: the printer reboots"
  start_printer || { cleanup; exit 1; }
done
status=0
wait "$tessaron" || status=$?
exit "$status"
