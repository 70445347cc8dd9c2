#!/usr/bin/env bash
# Packs a build's firmware as the update package the printer installs from a USB stick or from the cloud:
#
#   OUT_DIR/Tessaron_D528_Release_V<VERSION>.tar.gz
#     Tessaron_D528_V<VERSION>.swr   the firmware image: a signed image of the update framework (swupdate)
#     configUpdate.ini                "swrMd5Value" = the image's MD5, as md5sum prints it
#
# The package name's fourth "_"-separated part is "V" and the version; the version is what the device
# information shows once the printer runs the new firmware. The image holds the firmware as one archive, which
# the framework unpacks with its modes, owners and links, and the script that puts it in place
# (scripts/firmware-install.sh): the program, its three libraries, camrelay and rfprobe (stripped, without the
# build's library paths), the files of /usr/bin/Tessaron/ that ship with the firmware, /etc/machine.json with the
# version and the record of the programs' and libraries' sums; docs/image.md ("The image") says where each goes.
#
#   scripts/release.sh [--development-key] BUILD_DIR VERSION [OUT_DIR]
#     BUILD_DIR  a build folder holding the six deliverables (the host's build/, or the board's)
#     VERSION    three dotted numbers, e.g. 1.2.0
#     OUT_DIR    where the package goes (default BUILD_DIR/release)
#     --development-key  sign with the development pair the simulated printer trusts (scripts/signing/ and
#                sim/rootfs/etc/swupdate/release-cert.pem), never fit for a printer in use
#   TESSARON_SIGNING_KEY, TESSARON_SIGNING_CERT  the release key and its certificate, required without
#                --development-key
set -euo pipefail
umask 022
src=$(cd "$(dirname "$0")/.." && pwd)
python=/usr/bin/python3

die() { echo "release.sh: $*" >&2; exit 1; }
development=0
if [ "${1:-}" = --development-key ]; then
  development=1
  shift
fi
[ $# -ge 2 ] && [ $# -le 3 ] || { sed -n '15,22p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
[ -d "$1" ] || die "no build folder $1"
build=$(cd "$1" && pwd)
version=$2
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "the version must be three dotted numbers (1.2.0), not '$version'"
# A board build that links stand-ins of the board's libraries (CMake lists them in standins.txt) is no firmware
# for a printer: the version its image carries, which the device information shows, says so. The package and
# image names keep the plain version, which the update screens read.
shown=$version
if [ -s "$build/standins.txt" ]; then
  shown="$version-standins"
  echo "release.sh: $build links stand-ins of the board's libraries ($(paste -sd, "$build/standins.txt" | sed 's/,/, /g')): the image's version is $shown"
fi
out=${3:-$build/release}
if [ "$development" = 1 ]; then
  key=$src/scripts/signing/development-key.pem
  cert=$src/sim/rootfs/etc/swupdate/release-cert.pem
else
  key=${TESSARON_SIGNING_KEY:-}
  cert=${TESSARON_SIGNING_CERT:-}
  [ -n "$key" ] && [ -n "$cert" ] || die "no signing key: set TESSARON_SIGNING_KEY and TESSARON_SIGNING_CERT, or \
sign with the development pair by name (--development-key)"
fi
[ -r "$key" ] && [ -r "$cert" ] || die "cannot read the key $key or the certificate $cert"
# A key that is not the certificate's would sign images every board refuses.
[ "$(openssl pkey -in "$key" -pubout 2>/dev/null)" = "$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null)" ] ||
  die "the key $key is not the one of the certificate $cert"
# The board the image is for, as it names itself (the simulated one's /etc/hwrevision).
read -r board revision < "$src/sim/rootfs/etc/hwrevision"
# The build's own strip: the board's toolchain strips the board's programs.
strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt" 2>/dev/null)
[ -x "${strip:-}" ] || die "$build names no strip program (CMakeCache.txt, CMAKE_STRIP)"

name="Tessaron_${board^^}_Release_V$version"
image="Tessaron_${board^^}_V$version.swr"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
printf 'file(RPATH_REMOVE FILE "${F}")\n' > "$work/norpath.cmake"

# A built program or library, stripped and without the build folder's library paths (on the board the
# libraries are in /usr/lib).
deliver() {
  local from=$1 to=$tree$2
  [ -f "$from" ] || die "$from is missing: build the six deliverables first"
  install -D -m 755 "$from" "$to"
  "$strip" "$to"
  cmake -DF="$to" -P "$work/norpath.cmake" > /dev/null
}
deliver "$build/main/Tessaron" /usr/bin/Tessaron/Tessaron
deliver "$build/camrelay/camrelay" /usr/bin/camrelay
deliver "$build/rftool/rfprobe" /usr/bin/rfprobe
# Each library as the build has it: the file under its full name and, where the name the program asks for (its
# SONAME) differs, a link of that name to it.
for lib in slicefile/libkldlp transfer/klWebsocket/libklWebsocket transfer/wirecart/libwirecart; do
  file=$(readlink -f "$build/$lib.so" 2>/dev/null) || die "$build/$lib.so is missing"
  soname=$(readelf -d "$file" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ -n "$soname" ] || die "$file has no SONAME"
  deliver "$file" "/usr/lib/${file##*/}"
  [ "$soname" = "${file##*/}" ] || ln -s "${file##*/}" "$tree/usr/lib/$soname"
done

# The program's files in /usr/bin/Tessaron/: the translations and the pictures are the firmware's; the
# machine parameters, the mask-calibration and layer-picture settings and the log rules are settings the
# printer (or a service command) changes, which the install script puts in place only where the printer has
# none yet.
seed="$src/sim/rootfs/usr/bin/Tessaron"
dir="$tree/usr/bin/Tessaron"
install -d "$dir/translation"
install -m 644 "$seed"/translation/trans_*.ini "$dir/translation/"
"$python" "$src/sim/pictures/draw_pictures.py" "$dir/resistive_img_png" > /dev/null
chmod 644 "$dir"/resistive_img_png/*
for f in torvemachine.ini torvemachine-bak.ini mengCalibrate.ini SaveSliceLayer.ini logging.rules; do
  install -m 644 "$seed/$f" "$dir/$f"
done
# The board identity with the firmware's version, which the device information shows.
install -d "$tree/etc/swupdate"
"$python" - "$src/sim/rootfs/etc/machine.json" "$tree/etc/machine.json" "$shown" <<'PY'
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    machine = json.load(f)
machine["version"] = sys.argv[3]
with open(sys.argv[2], "w", encoding="utf-8") as f:
    f.write(json.dumps(machine, indent=4, ensure_ascii=False) + "\n")
PY
chmod 644 "$tree/etc/machine.json"
# The record of the programs' and libraries' sums: the install script checks the unpacked firmware against it,
# and the simulated printer starts an installed program only while it checks.
(cd "$tree" && find usr -type f -perm -u+x | LC_ALL=C sort | xargs sha256sum) > "$tree/etc/swupdate/installed.sha256"
chmod 644 "$tree/etc/swupdate/installed.sha256"
# The list of every file and link of the firmware with its sum (a link's, that of the file it names): the install
# script checks that the unpacking wrote each one whole before it puts anything in place. Not installed itself.
(cd "$tree" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort | xargs sha256sum) > "$work/firmware.sha256"
install -m 644 "$work/firmware.sha256" "$tree/firmware.sha256"

mkdir -p "$work/package"
"$python" "$src/scripts/swimage.py" "$work/package/$image" "$tree" "$shown" "$board" "$revision" "$key" "$cert" \
  "$src/scripts/firmware-install.sh"
md5=$(md5sum "$work/package/$image" | cut -d' ' -f1)
printf 'swrMd5Value=%s\n' "$md5" > "$work/package/configUpdate.ini"
tar -C "$work/package" --owner=0 --group=0 --numeric-owner -cf - "$image" configUpdate.ini | gzip -9n \
  > "$work/$name.tar.gz"

# In place only when whole: a package that lies under its name is complete.
mkdir -p "$out"
mv "$work/$name.tar.gz" "$out/$name.tar.gz.part"
mv "$out/$name.tar.gz.part" "$out/$name.tar.gz"
echo "release.sh: $out/$name.tar.gz (image $image, MD5 $md5, board $board $revision)"
echo "release.sh: signed with $key, certificate $cert ($(openssl x509 -in "$cert" -noout -subject -nameopt oneline \
  | sed 's/^subject= *//'), SHA-256 fingerprint $(openssl x509 -in "$cert" -noout -fingerprint -sha256 | cut -d= -f2))"
