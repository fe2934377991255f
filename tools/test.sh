#!/usr/bin/env bash
# Builds every build (native Linux, also with sanitizers, Windows under
# Wine, the web page in WebAssembly) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh

# The web page: the same core in WebAssembly (build/wasm/web). The native
# suite below drives it in headless Chromium (tests/web).
cmake --preset wasm >/dev/null
cmake --build --preset wasm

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
