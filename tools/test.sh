#!/usr/bin/env bash
# Builds both builds (native Linux, also with sanitizers, and Windows under
# Wine) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh

cmake --preset linux >/dev/null
cmake --build --preset linux
ctest --preset linux

# The same suite with AddressSanitizer, LeakSanitizer and UBSan: every buffer
# released, nothing read out of bounds, on every path the tests take.
cmake --preset linux-asan >/dev/null
cmake --build --preset linux-asan
ctest --preset linux-asan

cmake --preset windows >/dev/null
cmake --build --preset windows
export WINEPREFIX=$PWD/build/windows/wineprefix
tools/wine-prefix "$WINEPREFIX"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
ctest --preset windows

# The release as it ships: both .debs, the tarball, the zip, SHA256SUMS.
tools/package.sh build/packages
