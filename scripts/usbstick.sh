#!/usr/bin/env bash
# Plugs a simulated USB stick into a device root, or pulls it, leaving what the board's automounter leaves:
# plugged, the stick's folder is mounted at /mnt/exUDISK (a link to DIR, so the printer's exports land in
# DIR) and /dev/sda, /dev/sda1 and the "sda" lines of /proc/partitions say a USB disk is there; pulled,
# /proc/partitions lists the internal storage only, the nodes are gone and /mnt/exUDISK is an empty folder.
# Works on a running printer.
#
#   scripts/usbstick.sh plug ROOT DIR
#   scripts/usbstick.sh pull ROOT
set -euo pipefail

usage() { sed -n '8,9p' "$0" | sed 's/^# *//' >&2; exit 2; }
[ $# -ge 2 ] || usage
action=$1
root=$2
[ -d "$root" ] || { echo "usbstick.sh: no device root $root" >&2; exit 1; }
mount="$root/mnt/exUDISK"
mkdir -p "$root/dev" "$root/proc" "$root/mnt"

# Written whole and then moved in place: the printer never reads half a table.
partitions() {
  {
    printf 'major minor  #blocks  name\n\n'
    printf ' 179        0    7634944 mmcblk0\n'
    printf ' 179        1    7633920 mmcblk0p1\n'
    if [ "$1" = plugged ]; then
      printf '   8        0   15126528 sda\n'
      printf '   8        1   15122432 sda1\n'
    fi
  } > "$root/proc/partitions.new"
  mv -f "$root/proc/partitions.new" "$root/proc/partitions"
}

# An empty mount point; an earlier stick's link goes. A folder with files in it is left alone.
unmount() {
  if [ -L "$mount" ]; then
    rm -f "$mount"
  elif [ -d "$mount" ] && ! rmdir "$mount" 2>/dev/null; then
    echo "usbstick.sh: $mount holds files of its own; not replaced" >&2
    exit 1
  fi
  mkdir -p "$mount"
}

case "$action" in
  plug)
    [ $# -eq 3 ] || usage
    [ -d "$3" ] || { echo "usbstick.sh: no folder $3" >&2; exit 1; }
    dir=$(cd "$3" && pwd)
    unmount
    rmdir "$mount"
    ln -s "$dir" "$mount"
    : > "$root/dev/sda"
    : > "$root/dev/sda1"
    partitions plugged
    ;;
  pull)
    [ $# -eq 2 ] || usage
    partitions pulled
    rm -f "$root/dev/sda" "$root/dev/sda1"
    unmount
    ;;
  *) usage ;;
esac
