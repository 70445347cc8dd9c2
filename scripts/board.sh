#!/usr/bin/env bash
# The firmware for the printer's board (32-bit ARM hard-float Linux, arm-linux-gnueabihf), built on this Debian
# machine with the cross compilers and Debian's :armhf libraries (multiarch) through the toolchain file
# cmake/arm-linux-gnueabihf.cmake, with the same CMakeLists as the host build. Installs what is missing first.
#
#   ./scripts/board.sh build            the six deliverables (Tessaron, libkldlp, libklWebsocket, libwirecart,
#                                       camrelay, rfprobe); prints `file` of each and its stripped size
#   ./scripts/board.sh test [CTEST...]  everything with its tests, then every test under qemu-arm (ctest, with
#                                       the arguments given; the tests labelled "host-only" are left out), gated
#                                       as test.sh's passes are (tests/tools/passes.sh): a run that finds no test
#                                       fails, and so does a test that was skipped or not run; no test is run
#                                       again. Exit status 1 when any test failed.
#   ./scripts/board.sh release [--development-key] VERSION
#                                       the update package of the board build (scripts/release.sh: signed
#                                       with TESSARON_SIGNING_KEY and _CERT, or the development pair by name)
#   ./scripts/board.sh deps             only installs what is missing
#
#   TESSARON_BOARD_BUILD_DIR  the build folder (build-armhf)
#   TESSARON_CMAKE_ARGS       more CMake options
# ./run.sh --board runs the board's Tessaron under qemu-arm against the simulated printer.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TESSARON_BOARD_BUILD_DIR:-build-armhf}
python=/usr/bin/python3
deliverables=(Tessaron kldlp klWebsocket wirecart camrelay rfprobe)

# What the host build needs, then the cross toolchain, the emulator and the :armhf libraries beside the
# host's ones (every one of them is Multi-Arch: same, so nothing of the host's is replaced).
install_deps() {
  ./scripts/install-deps.sh
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    echo "board.sh: adding the armhf architecture"
    $sudo dpkg --add-architecture armhf
    $sudo apt-get update -qq
  fi
  local packages=(
    crossbuild-essential-armhf qemu-user-static pkg-config:armhf
    qtbase5-dev:armhf libqt5websockets5-dev:armhf libpaho-mqtt-dev:armhf libpaho-mqttpp-dev:armhf
    libcurl4-openssl-dev:armhf libssl-dev:armhf zlib1g-dev:armhf libdeflate-dev:armhf
    libfreetype-dev:armhf libpng-dev:armhf libjpeg62-turbo-dev:armhf libgif-dev:armhf
    libstb-dev:armhf libqrcodegencpp-dev:armhf libopenh264-dev:armhf
    libgtest-dev:armhf libgmock-dev:armhf libbenchmark-dev:armhf libfuse3-dev:armhf
  )
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "board.sh: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# An armhf program that a test or the printer starts (a simulator, kldlptool, a Qt child) runs through the
# kernel's binfmt_misc entry for qemu-arm, as on a Debian machine whose qemu-user packages registered it.
register_binfmt() {
  local entry=/proc/sys/fs/binfmt_misc
  [ -e "$entry/qemu-arm" ] && return 0
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  [ -e "$entry/register" ] || $sudo mount -t binfmt_misc binfmt_misc "$entry"
  grep -v '^#' /usr/lib/binfmt.d/qemu-arm.conf | $sudo tee "$entry/register" > /dev/null
}

configure() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake -DTESSARON_TESTS=ON \
    -DPython3_EXECUTABLE="$python" ${TESSARON_CMAKE_ARGS:-} > /dev/null
}

# file(1) of each deliverable, its float ABI (file does not name it; hard-float passes arguments in VFP
# registers) and its size once stripped (a stripped copy in $build/stripped/).
report() {
  local target path copy
  mkdir -p "$build/stripped"
  for target in "${deliverables[@]}"; do
    path=$(find "$build" -path "$build/stripped" -prune -o -type f \
      \( -name "$target" -o -name "lib$target.so*" \) -print | head -n 1)
    copy="$build/stripped/$(basename "$path")"
    arm-linux-gnueabihf-strip -o "$copy" "$path"
    printf '%s: %s\n  %s; stripped: %s bytes\n' "$path" "$(file -b "$path")" \
      "$(arm-linux-gnueabihf-readelf -A "$path" | grep -o 'Tag_ABI_VFP_args: .*' || echo 'Tag_ABI_VFP_args: soft-float')" \
      "$(stat -c %s "$copy")"
  done
}

command=${1:-}
[ $# -gt 0 ] && shift
case "$command" in
  deps)
    install_deps
    register_binfmt
    ;;
  build)
    install_deps
    configure
    cmake --build "$build" --parallel "$(nproc)" --target "${deliverables[@]}"
    report
    ;;
  test)
    install_deps
    register_binfmt
    configure
    cmake --build "$build" --parallel "$(nproc)"
    # The steady tests, then the live ones, each test once, and the skip gate over both reports.
    source tests/tools/passes.sh
    jobs=$(nproc)
    status=0
    passes_init "$@"
    run_tests "$build" "|host-only" --timeout 1200 "$@"
    exit $status
    ;;
  release)
    signing=()
    if [ "${1:-}" = --development-key ]; then
      signing=(--development-key)
      shift
    fi
    [ $# -eq 1 ] || { echo "usage: board.sh release [--development-key] VERSION" >&2; exit 2; }
    [ -x scripts/release.sh ] || { echo "board.sh: scripts/release.sh is not in this tree" >&2; exit 1; }
    "$0" build
    scripts/release.sh "${signing[@]}" "$build" "$1"
    ;;
  *)
    sed -n '2,20p' "$0"
    [ "$command" = -h ] || [ "$command" = --help ] || exit 2
    ;;
esac
