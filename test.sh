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
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"
