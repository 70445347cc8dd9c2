#!/bin/sh
# The firmware image's own install script. The update framework (swupdate) runs it before ("preinst") and after
# ("postinst") it unpacks the image's archive, with the modes, owners and links of the build, into the update
# area /usr/share/tessaron-update/new; the board's start runs it again ("resume") while that area is there. It
# puts the unpacked firmware in place whole or not at all:
#
#   preinst   ends an install a power cut left (resume), then makes the area afresh with a copy of this script
#   postinst  checks the unpacked firmware: every file and link of its list (firmware.sha256) was written whole,
#             its record of sums names the program and every program in it is executable; every file lies in a
#             place of the firmware and every link points within its folder; no folder, and no link among the
#             folders above, stands where a file goes. It leaves out each setting the printer already has (the
#             machine parameters and their factory copy, the mask-calibration and layer-picture settings, the log
#             rules), keeps a hard link (or a synced copy) of every file it replaces, syncs, writes the list of
#             moves and reads it back (from then on the install goes to its end) and moves each file into place,
#             the record last. A move that fails puts every old file back.
#   resume    with a list of moves: finishes them (a move that fails puts every old file back), or finishes
#             putting the old files back when that had begun; without a list nothing of the install reached the
#             firmware and the area goes
#
# Status 0 when the root holds one whole firmware (preinst, resume) or the new one (postinst); 1 with the reason
# on standard error otherwise. Device paths lie below $TESSARON_ROOT when it is set (the simulated printer), at /
# on the board. Written for a POSIX shell and the board's busybox tools.
set -u

root=${TESSARON_ROOT:-}
root=${root%/}
area=$root/usr/share/tessaron-update
new=$area/new
old=$area/old
moves=$area/moves
undoing=$area/undoing
record=etc/swupdate/installed.sha256
listed=firmware.sha256
program=usr/bin/Tessaron/Tessaron

say() { echo "firmware-install.sh: $*"; }
fail() {
  echo "firmware-install.sh: $*" >&2
  exit 1
}

# Puts on the disk the data of each file and the names of each folder given (a missing one is passed over);
# fails when the disk did not take one.
durable() {
  for path in "$@"; do
    shift
    if [ -e "$path" ] && [ ! -L "$path" ]; then
      set -- "$@" "$path"
    fi
  done
  [ $# -eq 0 ] || sync -- "$@" 2> /dev/null
}

there() { [ -e "$1" ] || [ -L "$1" ]; }

# True when both names are one file (hard links; a link itself, never what it points to).
same() {
  there "$1" && there "$2" && [ "$(stat -c %d:%i -- "$1")" = "$(stat -c %d:%i -- "$2")" ]
}

# Makes the folders of a path in the root that are missing, with the modes the archive gave them, each one's name
# on the disk.
folders_for() {
  [ -d "$root/${1%/*}" ] && return 0
  at=$root
  rest=${1%/*}/
  while [ -n "$rest" ]; do
    parent=$at
    at=$at/${rest%%/*}
    rest=${rest#*/}
    if [ ! -d "$at" ]; then
      mkdir -m "$(stat -c %a -- "$new/${at#"$root"/}")" -- "$at" && durable "$parent" || return 1
    fi
  done
}

# Settings the printer (or a service command) changes: installed only where the printer has none.
is_kept() {
  case ${1#usr/bin/Tessaron/} in
    torvemachine.ini | torvemachine-bak.ini | mengCalibrate.ini | SaveSliceLayer.ini | logging.rules)
      [ "$1" != "${1#usr/bin/Tessaron/}" ] ;;
    *) return 1 ;;
  esac
}

# A place of the firmware: the program's folder, the two helper programs, the libraries, the board identity and
# the record.
ours() {
  case $1 in
    *//* | */./* | */../* | ./* | ../* | */. | */.. | *[[:space:]]*) return 1 ;;
    usr/bin/Tessaron/?*) return 0 ;;
    usr/bin/camrelay | usr/bin/rfprobe | etc/machine.json | "$record") return 0 ;;
    usr/lib/lib*.so | usr/lib/lib*.so.*)
      case ${1#usr/lib/} in */*) return 1 ;; esac
      return 0 ;;
  esac
  return 1
}

# Fails unless every folder above a path in the root is a real folder or absent (a link there would lead the
# move out of the firmware's places) and no folder stands at the path itself.
placeable() {
  at=$root
  rest=${1%/*}/
  while [ -n "$rest" ]; do
    at=$at/${rest%%/*}
    rest=${rest#*/}
    [ -L "$at" ] && fail "refused: $at is a link, where $1 must go below a folder"
    there "$at" && [ ! -d "$at" ] && fail "refused: $at is no folder, where $1 must go below one"
  done
  [ -d "$root/$1" ] && [ ! -L "$root/$1" ] && fail "refused: a folder stands where $1 goes"
  return 0
}

# Keeps the file a move will replace in the area: a hard link, or where the file lies on another file system than
# the area (an /etc of its own) a copy, whole on the disk before it has its name.
keep_old() {
  ln -- "$root/$1" "$old/$1" 2> /dev/null && return 0
  cp -P -p -- "$root/$1" "$old/$1.new" && durable "$old/$1.new" && mv -f -- "$old/$1.new" "$old/$1" &&
    durable "$old/${1%/*}"
}

# The list of moves ("add PATH" or "replace PATH" a line), last first.
backwards() { sed '1!G;h;$!d' "$moves"; }

# Moves every listed file that still waits in the area into place; fails at the first move that fails.
forward() {
  while IFS= read -r line; do
    rel=${line#* }
    if same "$new/$rel" "$root/$rel"; then
      rm -f -- "$new/$rel"  # moved, its old name not yet gone when the power went
    elif there "$new/$rel"; then
      folders_for "$rel" && mv -f -- "$new/$rel" "$root/$rel" || return 1
    else
      continue
    fi
    # The file too: a move to another file system (an /etc of its own) is a copy.
    durable "$root/$rel" "$root/${rel%/*}" "$new/${rel%/*}" || return 1
  done < "$moves"
}

# Puts every old file back: an added file goes, a replaced one returns from its hard link. Repeatable after a
# power cut, which the mark of it makes the next resume do.
backward() {
  : > "$undoing" && durable "$undoing" "$area" || return 1
  backwards | while IFS= read -r line; do
    kind=${line%% *}
    rel=${line#* }
    if [ "$kind" = add ]; then
      if ! there "$new/$rel" || same "$new/$rel" "$root/$rel"; then
        rm -f -- "$root/$rel" || exit 1
      fi
    elif same "$old/$rel" "$root/$rel"; then
      rm -f -- "$old/$rel"
    elif there "$old/$rel"; then
      mv -f -- "$old/$rel" "$root/$rel" || exit 1
    fi
    durable "$root/$rel" "$root/${rel%/*}" "$old/${rel%/*}"
  done
}

# The area goes, the install with it.
clear_area() {
  rm -rf -- "$area" && durable "${area%/*}"
}

# Ends what the list of moves began, whole: the new firmware, or the old one when a move fails. The area left
# behind by a failing disk holds nothing more to do: the next resume clears it.
finish() {
  if [ ! -e "$undoing" ] && forward; then
    clear_area || echo "firmware-install.sh: $area stays until the next start" >&2
    say "the new firmware is in place"
    return 0
  fi
  [ -e "$undoing" ] || echo "firmware-install.sh: a move failed; the old firmware goes back" >&2
  backward || fail "the old firmware could not be put back: the root is between two firmwares"
  clear_area || echo "firmware-install.sh: $area stays until the next start" >&2
  say "the old firmware stays"
  return 1
}

resume() {
  if [ -f "$moves" ]; then
    finish || true
  elif there "$area"; then
    clear_area || fail "cannot remove $area"
  fi
  return 0
}

preinst() {
  resume
  mkdir -p -- "$new" || fail "cannot make $new"
  # Whole before it has its name: the board's start runs it.
  cp -- "$0" "$area/firmware-install.sh.new" && chmod 0755 "$area/firmware-install.sh.new" &&
    durable "$area/firmware-install.sh.new" &&
    mv -f -- "$area/firmware-install.sh.new" "$area/firmware-install.sh" || fail "cannot copy $0 to $area"
  durable "$area" "${area%/*}"
}

postinst() {
  # Until the list of moves is written nothing of the firmware has changed: a refusal clears the area.
  trap 'rm -rf -- "$area"' EXIT
  [ -d "$new" ] || fail "nothing was unpacked into $new"
  # The unpacking may drop a file or a link without a word: each one of the list is checked.
  [ -f "$new/$listed" ] || fail "the image holds no list of its files ($listed)"
  (cd "$new" && sha256sum -c "$listed") > /dev/null 2>&1 || fail "the unpacked firmware does not match its list"
  [ -f "$new/$record" ] || fail "the image holds no record of sums ($record)"
  grep -q -x "[0-9a-f]\{64\}  $program" "$new/$record" || fail "the image's record does not name the program"
  while IFS= read -r line; do
    [ -x "$new/${line#*  }" ] || fail "${line#*  } is not executable"
  done < "$new/$record"
  files=$area/files
  (cd "$new" && find . \( -type f -o -type l \) -print) | sed 's|^\./||' | grep -v -x "$listed" > "$files" ||
    fail "cannot list $new"
  while IFS= read -r rel; do
    ours "$rel" || fail "refused: $rel is no place of the firmware"
    if [ -L "$new/$rel" ]; then
      case $(readlink -- "$new/$rel") in
        */* | "" | . | ..) fail "refused: the link $rel leads out of its folder" ;;
      esac
    elif [ ! -f "$new/$rel" ]; then
      fail "refused: $rel is no file"
    fi
    placeable "$rel"
  done < "$files"
  # The moves, the program, the board identity and the record last; a setting the printer has stays out.
  moving=""
  for rel in $(grep -v -x -e "$program" -e etc/machine.json -e "$record" "$files") "$program" etc/machine.json \
    "$record"; do
    there "$new/$rel" || continue
    is_kept "$rel" && there "$root/$rel" && continue
    if there "$root/$rel"; then
      mkdir -p -- "$old/${rel%/*}" && keep_old "$rel" || fail "cannot keep the old $rel"
      moving="${moving}replace $rel
"
    else
      moving="${moving}add $rel
"
    fi
  done
  # The list as meant, read back: a write the disk dropped would leave a file out of the install.
  list=$area/moves.new
  printf '%s' "$moving" > "$list" && [ "$(cat "$list")
" = "$moving" ] || fail "cannot write the list of moves"
  # On the disk before the list: the unpacked files, the area's folders (their names) and the list itself.
  find "$new" -type f -exec sync -- {} + && find "$new" -type d -exec sync -- {} + &&
    { [ ! -d "$old" ] || find "$old" -type d -exec sync -- {} +; } && durable "$list" ||
    fail "cannot sync the unpacked firmware"
  mv -f -- "$list" "$moves" && durable "$area" || fail "cannot write $moves"
  trap - EXIT
  count=$(wc -l < "$moves")
  finish || fail "not installed"
  say "installed $count files"
}

case ${1:-} in
  preinst) preinst ;;
  postinst) postinst ;;
  resume) resume ;;
  *) fail "usage: firmware-install.sh preinst|postinst|resume" ;;
esac
