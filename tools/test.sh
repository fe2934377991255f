#!/usr/bin/env bash
# Builds every build (native Linux, also with sanitizers, Windows under
# Wine, the web page in WebAssembly) and runs every test; clang-tidy over the
# sources. Warnings in Kaviro's own code are errors here.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh all

# The web page: the same core in WebAssembly (build/wasm/web). The native
# suite below drives it in headless Chromium (tests/web).
cmake --preset wasm -DKAVIRO_WERROR=ON >/dev/null
cmake --build --preset wasm

cmake --preset linux -DKAVIRO_WERROR=ON >/dev/null
cmake --build --preset linux
ctest --preset linux -LE vm
tools/tidy.sh build/linux

# The same programs in a QEMU guest against the kernel's own USB-serial and
# HID drivers (tests/vm; installs QEMU and fetches Debian's kernel once).
ctest --preset linux -L vm --verbose

# The same suite with AddressSanitizer, LeakSanitizer and UBSan: every buffer
# released, nothing read out of bounds, on every path the tests take.
cmake --preset linux-asan -DKAVIRO_WERROR=ON >/dev/null
cmake --build --preset linux-asan
ctest --preset linux-asan

# And with ThreadSanitizer: the worker, the UI-less front ends and the
# children of a write to several robots, on every path the tests take.
cmake --preset linux-tsan -DKAVIRO_WERROR=ON >/dev/null
cmake --build --preset linux-tsan
ctest --preset linux-tsan

cmake --preset windows -DKAVIRO_WERROR=ON >/dev/null
cmake --build --preset windows
export WINEPREFIX=$PWD/build/windows/wineprefix
tools/wine-prefix "$WINEPREFIX"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
ctest --preset windows

# The release as it ships: both .debs, the tarball, the zip, SHA256SUMS.
tools/package.sh build/packages
