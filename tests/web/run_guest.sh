#!/usr/bin/env bash
# The browser scenarios in the QEMU guest (run_guest.py), with the guest that
# tests/vm/prepare.sh makes: run_guest.sh WEB_DIR BUILD_DIR [SCENARIO...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
web=$1 build=$2
shift 2
if [ ! -f "$web/kaviro_core.wasm" ]; then
  echo "web: $web holds no built page (cmake --preset wasm && cmake --build --preset wasm)" >&2
  exit 77
fi
cache=$("$source_dir/tests/vm/prepare.sh" "$source_dir/build/vm" | tail -n1)
# KVM only where the host really virtualises (a nested /dev/kvm crawls).
kvm=()
if [ -w /dev/kvm ] && { [ -d /sys/module/kvm_intel ] || [ -d /sys/module/kvm_amd ]; }; then
  kvm=(--kvm)
fi
exec python3 "$here/run_guest.py" --web "$web" --build "$build" --cache "$cache" \
  "${kvm[@]+"${kvm[@]}"}" "$@"
