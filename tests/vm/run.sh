#!/usr/bin/env bash
# The VM stage: kaviro-cli and kaviro-sim against real Linux drivers in a
# QEMU guest (see docs/TESTING.md). Installs what it needs, fetches and trims
# Debian's kernel once into build/vm, makes the initramfs, and runs the
# scenarios (all, or those named), one line each, then "N passed, N failed".
#
#   tests/vm/run.sh [--build DIR] [--keep] [SCENARIO...]
#   tests/vm/run.sh [--build DIR] --list
#   tests/vm/run.sh [--build DIR] --shell [--ftdi N]
#
# DIR is the Linux build tree (default build/linux), built beforehand.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$source_dir/build/linux
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
for program in cli/kaviro-cli sim/kaviro-sim tests/vm/kaviro-hid-probe; do
  if [ ! -x "$build/$program" ]; then
    echo "vm: $build/$program is missing: build first (cmake --build --preset linux)" >&2
    exit 2
  fi
done
cache=$("$here/prepare.sh" "$source_dir/build/vm" | tail -n1)
exec python3 "$here/scenarios.py" --build "$build" --cache "$cache" "${args[@]+"${args[@]}"}"
