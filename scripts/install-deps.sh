#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the simulated printer need.
# Idempotent: asks apt only for what is missing. Runs as root, or through sudo otherwise.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git clang libclang-rt-14-dev lld
  qtbase5-dev libqt5websockets5-dev
  libpaho-mqtt-dev libpaho-mqttpp-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libdeflate-dev
  libfreetype-dev libpng-dev libjpeg62-turbo-dev libgif-dev
  libstb-dev libqrcodegencpp-dev libopenh264-dev libsdl2-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libfuse3-dev fuse3
  python3 python3-websockets crudini strace iputils-ping openssl iproute2 util-linux curl tar wpasupplicant
  mosquitto mosquitto-clients ffmpeg socat python3-pycryptodome libfaketime
  fonts-noto-cjk fonts-dejavu-core
  xvfb xauth imagemagick zbar-tools python3-pil xdotool
  swupdate libswupdate-dev
)

# One query for all of them: every start of run.sh comes through here, and a query a package took seconds on a
# busy machine.
declare -A installed=()
while read -r name status; do
  [ "$status" != "install ok installed" ] || installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
