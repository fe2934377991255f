#!/usr/bin/env bash
# Installs what building, testing and the demo need on a Debian 12 machine.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git python3
  libgtest-dev googletest libhidapi-dev libudev-dev nettle-dev nlohmann-json3-dev dpkg-dev
  g++-mingw-w64-x86-64-posix mingw-w64-tools
  wine wine64 xvfb xauth x11-utils imagemagick fonts-ipafont-gothic
  clang libclang-rt-dev srecord binutils hyperfine time libcli11-dev
  scdoc lintian man-db unzip bash-completion zsh fish
  emscripten chromium
)
# npm packs the web module and installs TypeScript for its test
# (tests/web/module_host.py); a Node.js that brings its own npm needs none.
command -v npm >/dev/null || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
