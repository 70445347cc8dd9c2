#!/usr/bin/env bash
# Installs what is missing, builds everything with tests and runs every test.
# Extra arguments go to ctest (for example: ./test.sh -R Store).
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

build=${TESSARON_BUILD_DIR:-build}
python=/usr/bin/python3
[ -x "$python" ] || python=$(command -v python3)

cmake -S . -B "$build" -G Ninja -DTESSARON_TESTS=ON -DPython3_EXECUTABLE="$python" ${TESSARON_CMAKE_ARGS:-}
cmake --build "$build" --parallel "$(nproc)"
# A test against a live peer (simulator, broker, RTSP client) that fails once under load gets one more try.
(cd "$build" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600 --repeat until-pass:2 "$@")

# Second pass: the slice-file readers under AddressSanitizer and UBSan with clang, malformed files and a
# bounded libFuzzer run included. TESSARON_SKIP_FUZZ=1 leaves it out.
if [ "${TESSARON_SKIP_FUZZ:-0}" != 1 ]; then
  fuzz_build=${TESSARON_FUZZ_BUILD_DIR:-build-fuzz}
  CC=clang CXX=clang++ cmake -S . -B "$fuzz_build" -G Ninja -DTESSARON_TESTS=ON -DPython3_EXECUTABLE="$python" \
    -DTESSARON_SANITIZE=ON -DTESSARON_FUZZ=ON -DTESSARON_COMPONENTS="platform;slicefile"
  cmake --build "$fuzz_build" --parallel "$(nproc)"
  (cd "$fuzz_build" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@")
fi
