#!/usr/bin/env bash
# Builds both builds (native Linux and Windows under Wine) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh

cmake --preset linux >/dev/null
cmake --build --preset linux
ctest --preset linux

cmake --preset windows >/dev/null
cmake --build --preset windows
export WINEPREFIX=$PWD/build/windows/wineprefix
tools/wine-prefix "$WINEPREFIX"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
ctest --preset windows
