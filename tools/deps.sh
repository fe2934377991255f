#!/usr/bin/env bash
# tools/deps.sh [SET...]: installs the Debian 12 packages that the named
# sets need (default: build). Each command installs what it needs:
# tools/demo.sh the build set, tools/test.sh all of them.
#   build    the native build: kaviro-cli, kaviro-sim, the man pages, the tests
#   windows  the Windows build and its tests under Wine (the dialog's screenshots too)
#   web      the web page in WebAssembly and its tests in headless Chromium
#   test     the rest of the test suite: sanitizers, clang-tidy, srec_cat,
#            the packages' checks, the shells of the completions, the benchmarks
#   all      every set
# Downloads on a fresh Debian 12 (measured with apt-get --print-uris):
# build about 100 MB; windows about 50 MB more, web about 125 MB more, test
# about 70 MB more; all together about 250 MB.
set -euo pipefail

declare -A sets=(
  [build]="build-essential cmake ninja-build pkg-config git python3 libgtest-dev googletest
           libhidapi-dev libudev-dev nettle-dev nlohmann-json3-dev libcli11-dev scdoc dpkg-dev"
  [windows]="g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 xvfb xauth x11-utils
             imagemagick fonts-ipafont-gothic"
  [web]="emscripten chromium"
  [test]="clang libclang-rt-dev clang-tidy srecord binutils hyperfine time lintian man-db unzip
          bash-completion zsh fish"
)

usage() {
  echo "usage: tools/deps.sh [build|windows|web|test|all]..." >&2
  exit 2
}

packages=()
add() {  # add SET: its packages (the lists are words split by blanks and lines)
  local p
  for p in ${sets[$1]}; do packages+=("$p"); done
}
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(build)
for set in "${wanted[@]}"; do
  case "$set" in
    all) for name in build windows web test; do add "$name"; done ;;
    build | windows | web | test) add "$set" ;;
    *) usage ;;
  esac
done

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
