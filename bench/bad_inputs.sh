#!/usr/bin/env bash
# bench/bad_inputs.sh [BUILD_DIR]: the bad inputs too big for CTest (the
# fast ones are tests/reliability/bad_input*_test.cpp). Each goes to
# `kaviro-cli write` against kaviro-sim on a pseudo-terminal; prints the exit
# status, the time, the peak memory, the last lines and what the robot saw.
# Results: docs/RELIABILITY.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build/linux}")
work=$(mktemp -d "${TMPDIR:-/tmp}/kaviro-bad-inputs.XXXXXX")
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$build/sim/kaviro-sim" make-kernels "$work/k" >/dev/null
"$build/sim/kaviro-sim" serial --port-file "$work/port" --record "$work/record.json" >/dev/null &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")

# A log file picked by mistake: 200 MB of text lines, no record.
yes 'this is a log line, not an S-record' | head -c 200000000 > "$work/big.txt" || true
# A binary picked by mistake: 3 MB of fixed pseudo-random bytes, with no
# line that happens to begin with S1, S2 or S3 (in random bytes about every
# second file of this size has one, and the loader reads any such line).
python3 - "$work/binary.bin" <<'PY'
import sys
x, out = 7, bytearray()
for _ in range(3000000):
    x = (x * 1103515245 + 12345) & 0x7FFFFFFF
    out.append(x >> 16 & 0xFF)
for i in range(len(out) - 2):
    if out[i] == 0x0A and out[i + 1] == ord("S") and out[i + 2] in b"123":
        out[i + 1] = ord("s")
open(sys.argv[1], "wb").write(out)
PY
# S-records for addresses the robot's flash (56 KiB) does not have, and
# beyond the 1 MiB the tool addresses at all.
python3 - "$work" <<'PY'
import sys
def s2(address, data):
    body = bytes([len(data) + 4, address >> 16 & 0xFF, address >> 8 & 0xFF, address & 0xFF]) + data
    return "S2%s%02X\n" % (body.hex().upper(), ~sum(body) & 0xFF)
for name, address in (("beyond-flash.mot", 0xFFFF0), ("beyond-1MiB.mot", 0x100000)):
    open(f"{sys.argv[1]}/{name}", "w").write(s2(address, bytes(range(16))) + "S9030000FC\n")
PY

for file in big.txt binary.bin beyond-flash.mot beyond-1MiB.mot; do
  echo "== $file ($(stat -c %s "$work/$file") bytes)"
  set +e
  /usr/bin/time -f "time %e s, peak memory %M KiB" -o "$work/time.txt" \
    "$build/cli/kaviro-cli" write "$work/$file" --port "$port" --kernel-dir "$work/k" --lang en \
    >"$work/out.txt" 2>"$work/err.txt"
  status=$?
  set -e
  echo "exit $status; $(cat "$work/time.txt")"
  tail -n 2 "$work/out.txt" | sed 's/^/  out: /'
  tail -n 2 "$work/err.txt" | sed 's/^/  err: /'
  # Every write that reached the robot reset it into boot mode (and erased it).
  python3 -c 'import json,sys; print("  robot: reset into boot mode %d times so far" % json.load(open(sys.argv[1]))["bootResets"])' "$work/record.json"
done
