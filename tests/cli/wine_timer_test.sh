#!/usr/bin/env bash
# kaviro-cli.exe under Wine: the worker raises the timer resolution to 1 ms
# for the write and ends it again, whichever way the write ends (written,
# failed at the first answer, failed in the write pass, aborted with Ctrl-C). Wine's
# relay trace, narrowed to the two winmm calls, shows each call with its
# thread.
# Usage: wine_timer_test.sh KAVIRO-CLI.EXE NATIVE-KAVIRO-SIM FIRMWARE.mot
set -u
. "$(dirname "$0")/../support/wine_test_lib.sh"
debug_key='HKCU\Software\Wine\Debug'

tmp=$(mktemp -d)
simpid=
cleanup() {
  if [ -n "$simpid" ]; then kill "$simpid" 2>/dev/null; wait "$simpid" 2>/dev/null; fi
  WINEDEBUG=-all wine reg delete "$debug_key" /v RelayInclude /f </dev/null >/dev/null 2>&1
  rm -f "$WINEPREFIX/dosdevices/com5"
  rm -rf "$tmp"
}
trap cleanup EXIT

# Only these two calls are traced: the trace stays a few lines long.
WINEDEBUG=-all wine reg add "$debug_key" /v RelayInclude /d 'winmm.timeBeginPeriod;winmm.timeEndPeriod' \
  /f </dev/null >/dev/null 2>&1
"$sim" make-kernels "$tmp/kernels" >/dev/null || { echo "FAIL: kaviro-sim make-kernels"; exit 1; }

# write NAME KERNEL-DIR [--abort-at TEXT] [SIM-OPTION...]: one write to a
# fresh robot on COM5 with the relay trace on; sets code and out, and
# leaves the timer calls in trace.txt.
write() {
  local name=$1 kernels=$2; shift 2
  local abort_at=
  if [ "${1:-}" = --abort-at ]; then abort_at=$2; shift 2; fi
  rm -f "$tmp/port"
  "$sim" serial --port-file "$tmp/port" "$@" >/dev/null 2>"$tmp/sim.err" &
  simpid=$!
  link_robot_com "$tmp/port" 5 || { fail "$name: kaviro-sim did not start: $(cat "$tmp/sim.err")"; return; }
  WINEDEBUG=+relay timeout 120 wine "$cli" write "$(winpath "$firmware")" --port 5 --lang en \
    --kernel-dir "$(winpath "$kernels")" </dev/null >"$tmp/out.txt" 2>"$tmp/err.txt" &
  local cli_pid=$!
  if [ -n "$abort_at" ]; then
    for _ in $(seq 600); do grep -qF "$abort_at" "$tmp/out.txt" && break; sleep 0.05; done
    # Wine lets any thread take a signal sent to the process, and one that
    # lands in the worker's serial read makes the read fail, which Windows
    # never does for Ctrl-C: so the interrupt goes to the main thread of the
    # Wine process (the child of timeout) only.
    python3 -c 'import ctypes, os, signal, sys
SYS_TGKILL = 234  # x86_64: tgkill(process, thread, signal)
parent = sys.argv[1]
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        stat = open(f"/proc/{pid}/stat").read()
    except OSError:
        continue
    if stat.rsplit(")", 1)[1].split()[1] == parent:
        sys.exit(ctypes.CDLL(None).syscall(SYS_TGKILL, int(pid), int(pid), signal.SIGINT))
sys.exit(1)' "$cli_pid" ||
      fail "$name: no interrupt sent"
  fi
  wait "$cli_pid"
  code=$?
  kill "$simpid"; wait "$simpid"; simpid=
  out=$(tr -d '\r' <"$tmp/out.txt")
  tr -d '\r' <"$tmp/err.txt" | grep -E '^[0-9a-f]+:(Call|Ret) +winmm\.time' >"$tmp/trace.txt"
  echo "--- $name: exit $code"; echo "$out" | tail -n 2
  tr -d '\r' <"$tmp/err.txt" | grep -E '^kaviro-cli: ' | tail -n 3; cat "$tmp/trace.txt"
}

# pairs NAME: the trace holds one timeBeginPeriod(1) that succeeded and then
# one timeEndPeriod(1), both on the same thread.
pairs() {
  python3 - "$1" "$tmp/trace.txt" <<'PY' || fail "$1: timer calls do not pair up"
import re, sys
calls = [re.match(r"([0-9a-f]+):(Call|Ret) +winmm\.time(Begin|End)Period\((\w*)\)(?: retval=(\w+))?", l)
         for l in open(sys.argv[2]).read().splitlines()]
seen = [(m[1], m[2], m[3], m[4], m[5]) for m in calls if m]
want_shape = [("Call", "Begin", "00000001"), ("Ret", "Begin", ""), ("Call", "End", "00000001"),
              ("Ret", "End", "")]
ok = ([(c, k, a) for _, c, k, a, _ in seen] == want_shape and len({t for t, *_ in seen}) == 1
      and seen[1][4] == "00000000")
if not ok:
    print(sys.argv[1], "saw", seen)
sys.exit(0 if ok else 1)
PY
}

write "written" "$tmp/kernels"
[ "$code" -eq 0 ] || fail "written: exit $code"
pairs "written"

write "failed at the robot" "$tmp/kernels" --fault wrong-sync=0x55
[ "$code" -eq 1 ] || fail "failed at the robot: exit $code"
pairs "failed at the robot"

write "failed in the write pass" "$tmp/kernels" --fault write-fail=0x400
[ "$code" -eq 1 ] || fail "failed in the write pass: exit $code"
pairs "failed in the write pass"

write "aborted" "$tmp/kernels" --abort-at "Sending the size of the writing program" --pace
[ "$code" -eq 130 ] || fail "aborted: exit $code"
pairs "aborted"

[ "$failures" -eq 0 ] && echo "the timer resolution was raised and restored once per write, on every ending"
exit $((failures > 0))
