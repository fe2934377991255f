#!/usr/bin/env bash
# kaviro-cli.exe under Wine: the system's serial-port map read by `ports` and
# `--port auto`, a write to two robots at once (two child processes
# started with CreateProcessW, a firmware path with a blank in it), against
# two kaviro-sim from the native build on COM7 and COM8, a write whose
# reader goes away, kernel files in %LOCALAPPDATA%\Kaviro, paths in
# Japanese and paths starting with /, a port that is not there, and write --watch finding a robot that
# appears in the map (COM9).
# Usage: wine_cli_test.sh KAVIRO-CLI.EXE NATIVE-KAVIRO-SIM FIRMWARE.mot
set -u
. "$(dirname "$0")/../support/wine_test_lib.sh"
map='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  for value in '\Device\USBSER000' '\Device\USBSER001' '\Device\USBSER002' '\Device\Serial0'; do
    wine reg delete "$map" /v "$value" /f </dev/null >/dev/null 2>&1
  done
  rm -f "$WINEPREFIX/dosdevices/com7" "$WINEPREFIX/dosdevices/com8" "$WINEPREFIX/dosdevices/com9"
  rm -rf "$tmp"
  wineserver -k </dev/null >/dev/null 2>&1
}
trap cleanup EXIT
# The serial-port map (HKLM\HARDWARE) lives only as long as the wineserver:
# one that stays between the programs keeps the entries written below.
wineserver -p </dev/null >/dev/null 2>&1
wine reg query 'HKCU' </dev/null >/dev/null 2>&1
# run ARGS...: kaviro-cli.exe with ARGS; sets code, out, err.
run() {
  timeout 120 wine "$cli" "$@" </dev/null >"$tmp/out.txt" 2>"$tmp/err.txt"
  code=$?
  out=$(tr -d '\r' <"$tmp/out.txt")
  err=$(tr -d '\r' <"$tmp/err.txt")
  echo "--- kaviro-cli $*: exit $code"; echo "$out" | tail -n 4; echo "$err"
}

"$sim" make-kernels "$tmp/kernels" >/dev/null || { echo "FAIL: kaviro-sim make-kernels"; exit 1; }
mkdir -p "$tmp/my firmware"
cp "$firmware" "$tmp/my firmware/sample.mot"
for n in 7 8; do
  fault=()
  [ "$n" = 8 ] && fault=(--fault write-fail=0x400)
  "$sim" serial --port-file "$tmp/port$n" --flash-dump "$tmp/flash$n.bin" "${fault[@]}" \
    >/dev/null 2>"$tmp/sim$n.err" &
  pids+=($!)
done
for n in 7 8; do
  link_robot_com "$tmp/port$n" $n || { echo "FAIL: kaviro-sim did not start: $(cat "$tmp/sim$n.err")"; exit 1; }
done
wine reg add "$map" /v '\Device\USBSER000' /d COM7 /f </dev/null >/dev/null 2>&1
wine reg add "$map" /v '\Device\USBSER001' /d COM8 /f </dev/null >/dev/null 2>&1
wine reg add "$map" /v '\Device\Serial0' /d COM1 /f </dev/null >/dev/null 2>&1

run ports
[ "$code" -eq 0 ] || fail "ports: exit $code"
grep -qxF '  COM1  \Device\Serial0' <<<"$out" || fail "ports: COM1"
grep -qxF '* COM7  \Device\USBSER000' <<<"$out" || fail "ports: COM7"
grep -qxF '* COM8  \Device\USBSER001' <<<"$out" || fail "ports: COM8"

fw=$(winpath "$tmp/my firmware/sample.mot")
kernels=$(winpath "$tmp/kernels")
run write "$fw" --port auto --kernel-dir "$kernels"
[ "$code" -eq 2 ] || fail "auto with two: exit $code"
grep -qF '2 USB-serial devices found' <<<"$err" || fail "auto with two: message"
grep -qxF '  COM8  \Device\USBSER001' <<<"$err" || fail "auto with two: COM8 not listed"

run write "$fw" --port COM7 --port 8 --json --lang en --kernel-dir "$kernels"
[ "$code" -eq 1 ] || fail "two robots: exit $code"
python3 - "$tmp/out.txt" <<'PY' || fail "two robots: events"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8") if line.strip()]
ends = {e["port"]: e for e in events[:-1] if e["event"] == "end"}
last = events[-1]
ok = (ends.get("COM7", {}).get("result") == "written" and ends.get("8", {}).get("result") == "failed"
      and ends["8"].get("text") == "Writing the firmware failed. (Address:0x     400)"
      and last["event"] == "end" and last["exit"] == 1 and last["written"] == 1 and last["robots"] == 2)
if not ok:
    print(ends, last)
sys.exit(0 if ok else 1)
PY

wine reg delete "$map" /v '\Device\USBSER001' /f </dev/null >/dev/null 2>&1
run write "$fw" --port auto --lang en --kernel-dir "$kernels"
[ "$code" -eq 0 ] || fail "auto with one: exit $code"
grep -qF 'kaviro-cli: --port auto: COM7' <<<"$err" || fail "auto with one: the port it took"
[ "$(echo "$out" | tail -n 2 | head -n 1)" = "The firmware has been written." ] ||
  fail "auto with one: the finished text"
grep -q '^COM7: wrote and verified 6144 bytes' <<<"$(echo "$out" | tail -n 1)" ||
  fail "auto with one: the summary last"

# Kernel files where a Windows user puts them, %LOCALAPPDATA%\Kaviro, found
# without --kernel-dir; ports says where.
local_app_data=$(wine cmd /c 'echo %LOCALAPPDATA%' </dev/null 2>/dev/null | tr -d '\r')
user_kernels=$(wine winepath -u "$local_app_data\Kaviro" </dev/null 2>/dev/null)
if [ -z "$local_app_data" ] || [ -z "$user_kernels" ]; then
  fail "%LOCALAPPDATA%: not found in the prefix"
else
  mkdir -p "$user_kernels" && cp "$tmp"/kernels/* "$user_kernels/"
  KAVIRO_KERNEL_DIR='' run write "$fw" --port COM7 -q --lang en
  [ "$code" -eq 0 ] || fail "kernel files in %LOCALAPPDATA%: exit $code"
  run ports
  grep -qxF "  write_19200_20100922.bin: $local_app_data\Kaviro\write_19200_20100922.bin" <<<"$out" ||
    fail "ports: the kernel file in %LOCALAPPDATA%"
  rm -rf "$user_kernels"
  KAVIRO_KERNEL_DIR='' run write "$fw" --port COM7 --lang en
  [ "$code" -eq 2 ] || fail "no kernel files: exit $code"
  grep -qxF "  $local_app_data\Kaviro" <<<"$err" || fail "no kernel files: %LOCALAPPDATA% not listed"
  # The way to put it there is a command of Windows' own shells, not mkdir -p.
  grep -qF "e.g. robocopy . \"$local_app_data\Kaviro\" write_19200_20100922.bin" <<<"$err" ||
    fail "no kernel files: the robocopy hint"
fi

# Paths in Japanese, as a Japanese user's folders are: read and written
# through the wide-character calls.
mkdir -p "$tmp/日本語 フォルダ"
cp "$firmware" "$tmp/日本語 フォルダ/ファーム.mot"
run image "$(winpath "$tmp/日本語 フォルダ/ファーム.mot")" -o "$(winpath "$tmp/日本語 フォルダ/出力.bin")"
[ "$code" -eq 0 ] || fail "Japanese paths: exit $code"
grep -qF "ファーム.mot: end address 0x003300" <<<"$out" || fail "Japanese paths: the listing"
[ "$(stat -c %s "$tmp/日本語 フォルダ/出力.bin" 2>/dev/null)" = 13056 ] || fail "Japanese paths: the output file"

# Paths that start with a slash are paths on Windows too (the current
# drive's root; under Wine the unix root is drive Z:), not /options.
mkdir -p "$tmp/slash"
cp "$firmware" "$tmp/slash/small.mot"
run image "$tmp/slash/small.mot"
[ "$code" -eq 0 ] || fail "a path starting with /: image exit $code"
grep -qF "small.mot: end address 0x003300" <<<"$out" || fail "a path starting with /: the listing"
run write "$tmp/slash/small.mot" --port 7 --kernel-dir "$kernels" -q --lang en
[ "$code" -eq 0 ] || fail "a path starting with /: write exit $code"

# A reader that goes away after three lines (`| head -3`): the write goes on
# to the end and says so by its exit status.
timeout 120 wine "$cli" write "$fw" --port COM7 --lang en --kernel-dir "$kernels" \
  </dev/null 2>"$tmp/err.txt" | head -n 3 >/dev/null
code=${PIPESTATUS[0]}
echo "--- kaviro-cli write | head -3: exit $code"; tr -d '\r' <"$tmp/err.txt" | tail -n 3
[ "$code" -eq 0 ] || fail "a reader that goes away: exit $code"

# A port that is not there: nothing touched (exit 2), and for a script the
# stage, the reason and Windows' own error number.
run write "$fw" --port COM42 --json --lang en --kernel-dir "$kernels"
[ "$code" -eq 2 ] || fail "no such port: exit $code"
python3 - "$tmp/out.txt" <<'PY' || fail "no such port: the end event"
import json, sys
end = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8") if line.strip()][-1]
ok = (end.get("event") == "end" and end.get("stage") == "connect" and end.get("robot") == "untouched"
      and isinstance(end.get("win32_error"), int) and end["win32_error"] > 0 and "errno" not in end)
if not ok:
    print(end)
sys.exit(0 if ok else 1)
PY

# write --watch: a robot appears in the serial-port map while the watch
# polls it; COM1 (no USB-serial entry) is left alone.
wine reg delete "$map" /v '\Device\USBSER000' /f </dev/null >/dev/null 2>&1
"$sim" serial --port-file "$tmp/port9" --flash-dump "$tmp/flash9.bin" >/dev/null 2>"$tmp/sim9.err" &
pids+=($!)
link_robot_com "$tmp/port9" 9 || { echo "FAIL: kaviro-sim did not start: $(cat "$tmp/sim9.err")"; exit 1; }
timeout 120 wine "$cli" write "$fw" --watch --count 1 --json --lang en --kernel-dir "$kernels" \
  </dev/null >"$tmp/watch.txt" 2>"$tmp/watch.err" &
watch=$!
for _ in $(seq 300); do grep -q '"event":"watch"' "$tmp/watch.txt" 2>/dev/null && break; sleep 0.1; done
sleep 1
wine reg add "$map" /v '\Device\USBSER002' /d COM9 /f </dev/null >/dev/null 2>&1
wait "$watch"
code=$?
echo "--- kaviro-cli write --watch: exit $code"; tail -n 3 "$tmp/watch.txt"; cat "$tmp/watch.err"
[ "$code" -eq 0 ] || fail "watch: exit $code"
python3 - "$tmp/watch.txt" <<'PY' || fail "watch: events"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8") if line.strip()]
results = [e for e in events if e["event"] == "result"]
ignored = [e["port"] for e in events if e["event"] == "ignored"]
ok = (len(results) == 1 and results[0]["port"] == "COM9" and results[0]["result"] == "written"
      and results[0]["location"] == "\\Device\\USBSER002" and results[0]["robot_id"] == 1
      and ignored == ["COM1"] and events[-1]["event"] == "end" and events[-1]["exit"] == 0)
if not ok:
    print(results, ignored, events[-1])
sys.exit(0 if ok else 1)
PY
wine reg delete "$map" /v '\Device\USBSER002' /f </dev/null >/dev/null 2>&1
rm -f "$WINEPREFIX/dosdevices/com9"

[ "$failures" -eq 0 ] && echo "kaviro-cli.exe: ports, --port auto, two robots, a reader that went away, the user's kernel folder, Japanese paths, paths starting with /, a missing port and a watch behaved"
exit $((failures > 0))
