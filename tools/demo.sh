#!/usr/bin/env bash
# The main job, end to end: builds Kaviro (native), starts the virtual robot
# on a pseudo-terminal, writes tools/sample-firmware.mot to it with
# kaviro-cli write, and compares the robot's flash with the image.
# Exits 0 only if the write succeeded and every byte matches.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh build

cmake --preset linux >/dev/null
cmake --build --preset linux --target kaviro-cli kaviro-sim
build=build/linux
cli=$build/cli/kaviro-cli
sim=$build/sim/kaviro-sim
firmware=tools/sample-firmware.mot

work=$(mktemp -d)
simpid=
cleanup() {
  if [ -n "$simpid" ]; then kill "$simpid" 2>/dev/null || true; wait "$simpid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== stand-in kernel files"
"$sim" make-kernels "$work/kernels" >/dev/null
echo "   $work/kernels: $(ls "$work/kernels" | tr '\n' ' ')"
echo "   (stand-ins for the virtual robot; the real kernel files come with the robot)"

echo "== the virtual robot"
"$sim" serial --port-file "$work/port" --record "$work/record.json" --flash-dump "$work/flash.bin" \
  >/dev/null 2>"$work/sim.err" &
simpid=$!
for _ in $(seq 500); do [ -s "$work/port" ] && break; sleep 0.01; done
[ -s "$work/port" ] || { echo "kaviro-sim did not start:"; cat "$work/sim.err"; exit 1; }
port=$(cat "$work/port")
echo "   serving on $port"

echo "== kaviro-cli write $firmware --port $port"
status=0
"$cli" write "$firmware" --port "$port" --kernel-dir "$work/kernels" || status=$?
kill "$simpid"; wait "$simpid" || true; simpid=
if [ "$status" -ne 0 ]; then
  echo "== the write failed (exit $status)"
  exit 1
fi

echo "== comparing the robot's flash with the image"
"$cli" image "$firmware" -o "$work/image.bin" >/dev/null
length=$(stat -c %s "$work/image.bin")
# The flash beyond the image stays erased; the image's own 0xFF gaps were
# skipped as blank blocks and are erased too, so the bytes match throughout.
if ! cmp -n "$length" "$work/image.bin" "$work/flash.bin"; then
  echo "== MISMATCH: the flash does not hold the image"
  exit 1
fi
if [ -n "$(tail -c +"$((length + 1))" "$work/flash.bin" | tr -d '\377' | head -c 1)" ]; then
  echo "== MISMATCH: the flash holds bytes beyond the image"
  exit 1
fi
echo "== OK: the robot's flash holds all $length bytes of $firmware"
