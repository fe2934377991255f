#!/usr/bin/env bash
# kaviro-cli.exe write under Wine, with the real Win32 serial code, against
# kaviro-sim from the native build on a pseudo-terminal mapped to COM5: one
# whole write checked byte for byte, and two failures.
# Usage: wine_write_test.sh KAVIRO-CLI.EXE NATIVE-KAVIRO-SIM FIRMWARE.mot
set -u
. "$(dirname "$0")/../support/wine_test_lib.sh"

tmp=$(mktemp -d)
simpid=
cleanup() {
  if [ -n "$simpid" ]; then kill "$simpid" 2>/dev/null; wait "$simpid" 2>/dev/null; fi
  rm -f "$WINEPREFIX/dosdevices/com5"
  rm -rf "$tmp"
}
trap cleanup EXIT

"$sim" make-kernels "$tmp/kernels" || { echo "FAIL: kaviro-sim make-kernels"; exit 1; }

# write NAME FAULT...: one write against a fresh robot; sets code, out, err.
write() {
  local name=$1; shift
  local options=()
  for fault in "$@"; do options+=(--fault "$fault"); done
  rm -f "$tmp/port"
  "$sim" serial --port-file "$tmp/port" --record "$tmp/record.json" --flash-dump "$tmp/flash.bin" \
    "${options[@]}" >/dev/null 2>"$tmp/sim.err" &
  simpid=$!
  link_robot_com "$tmp/port" 5 || { fail "$name: kaviro-sim did not start: $(cat "$tmp/sim.err")"; return; }
  timeout 120 wine "$cli" write "$(winpath "$firmware")" --port 5 --lang ja --kernel-dir "$(winpath "$tmp/kernels")" \
    </dev/null >"$tmp/out.txt" 2>"$tmp/err.txt"
  code=$?
  kill "$simpid"; wait "$simpid"; simpid=
  out=$(tr -d '\r' <"$tmp/out.txt")
  err=$(tr -d '\r' <"$tmp/err.txt")
  echo "--- $name: exit $code"; echo "$out" | tail -n 3; echo "$err"
}

write "whole write"
[ "$code" -eq 0 ] || fail "whole write: exit $code"
[ "$(echo "$out" | tail -n 2 | head -n 1)" = "ファームウェアの書き込みが終了しました。" ] ||
  fail "whole write: the finished text"
grep -q 'バイト(128バイトのブロック48個)を書き込んでベリファイしました。' <<<"$(echo "$out" | tail -n 1)" ||
  fail "whole write: the summary last"
python3 - "$firmware" "$tmp/flash.bin" "$tmp/record.json" <<'PY' || fail "whole write: flash or record"
import json, sys
image = {}
for line in open(sys.argv[1]):
    line = line.strip()
    if line[:2] in ("S1", "S2", "S3"):
        width = {"S1": 2, "S2": 3, "S3": 4}[line[:2]]
        body = bytes.fromhex(line[2:])
        address = int.from_bytes(body[1:1 + width], "big")
        for i, b in enumerate(body[1 + width:body[0]]):  # the count byte rules, as in the loader
            image[address + i] = b
length = max(image) + 1
padded = bytes(image.get(a, 0xFF) for a in range(length - length % 128 + 128))
flash = open(sys.argv[2], "rb").read()
record = json.load(open(sys.argv[3]))
blocks = [a for a in range(0, len(padded), 128) if padded[a:a + 128] != b"\xff" * 128]
ok = True
for a in blocks:
    if flash[a:a + 128] != padded[a:a + 128]:
        print("block 0x%x differs" % a); ok = False
if record["blocksWritten"] != blocks or record["blocksVerified"] != blocks:
    print("blocks written/verified:", record["blocksWritten"], record["blocksVerified"]); ok = False
bauds = [c["baud"] for c in record["controlStrings"]]
if bauds != [230400, 19200]:
    print("control strings at", bauds); ok = False
sys.exit(0 if ok else 1)
PY

write "wrong synchronisation answer" wrong-sync=0x55
[ "$code" -eq 1 ] || fail "wrong sync: exit $code"
grep -qF "kaviro-cli: ロボットとの通信に失敗しました" <<<"$err" || fail "wrong sync: warning"
[ "$(echo "$out" | tail -n 1)" = "H8と通信の同期を取っています(1回目)" ] || fail "wrong sync: last line"

write "block write refused" write-fail=0x400
[ "$code" -eq 1 ] || fail "write refused: exit $code"
grep -qF "kaviro-cli: ファームウェアの書き込みに失敗しました。(Address:0x     400)" <<<"$err" ||
  fail "write refused: warning"
[ "$(echo "$out" | tail -n 1)" = "recv==0xff" ] || fail "write refused: last line"

[ "$failures" -eq 0 ] && echo "all Wine serial writes behaved"
exit $((failures > 0))
