#!/usr/bin/env bash
# image_cli_test.sh KAVIRO_CLI: "kaviro-cli image FILE -o OUT" must give the
# very bytes that srec_cat gives for files that srec_cat and objcopy made
# from random data with gaps, and an unreadable file, one without data
# records or an output that cannot be written must give exit 2 with the file
# and the reason on stderr.
# Inputs of a failed run are kept.
set -u
cli=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kaviro-image-cli.XXXXXX")
failed=0

fail() {
  echo "FAIL: $*" >&2
  failed=1
}

blob() {  # blob NAME SIZE: random bytes
  head -c "$2" /dev/urandom >"$work/$1.bin"
}

# same NAME.mot: our image and srec_cat's, gaps and the start filled with 0xFF
same() {
  local mot=$work/$1.mot
  srec_cat "$mot" -fill 0xFF 0 -maximum-address "$mot" -o "$work/$1.want" -binary 2>/dev/null ||
    { fail "$1: srec_cat could not read $mot"; return; }
  # The files reach up to 1 MiB: a flash that large, so they fit.
  "$cli" --lang en image "$mot" --flash-size 0x100000 -o "$work/$1.got" >"$work/$1.stdout" 2>"$work/$1.stderr" ||
    { fail "$1: exit $? ($(cat "$work/$1.stderr"))"; return; }
  cmp "$work/$1.got" "$work/$1.want" >&2 || fail "$1: image differs from srec_cat's"
  local size
  size=$(printf '0x%06X' "$(stat -c %s "$work/$1.want")")
  grep -q ": end address $size;" "$work/$1.stdout" || fail "$1: stdout does not give end address $size"
}

# unreadable PATH REASON: exit 2, and stderr names the file and the reason
unreadable() {
  "$cli" image "$1" -o "$work/none.bin" >/dev/null 2>"$work/err"
  local rc=$?
  [ "$rc" -eq 2 ] || fail "$1: exit $rc, want 2"
  grep -qF "$1" "$work/err" || fail "$1: stderr does not name the file: $(cat "$work/err")"
  grep -qiF "$2" "$work/err" || fail "$1: stderr does not say '$2': $(cat "$work/err")"
  [ ! -e "$work/none.bin" ] || fail "$1: wrote an output file"
}

# unwritable OUT REASON: exit 2, and stderr names the output and the reason
unwritable() {
  "$cli" --lang "$3" image "$work/srec.mot" --flash-size 0x100000 -o "$1" >/dev/null 2>"$work/err"
  local rc=$?
  [ "$rc" -eq 2 ] || fail "-o $1: exit $rc, want 2"
  grep -qF "'$1'" "$work/err" || fail "-o $1: stderr does not name the output: $(cat "$work/err")"
  grep -qiF "$2" "$work/err" || fail "-o $1: stderr does not say '$2': $(cat "$work/err")"
}

blob a 300; blob b 200; blob c 1000; blob d 4096
# srec_cat, 32 bytes a record, from S1/S2 (its choice) to forced S3, LF and CR LF
srec_cat "$work/a.bin" -binary -offset 0x20 "$work/b.bin" -binary -offset 0x12345 \
  "$work/c.bin" -binary -offset 0xF780 -o "$work/srec.mot" -motorola -obs 32
srec_cat "$work/d.bin" -binary -offset 0x3F000 "$work/a.bin" -binary -offset 0xFFED4 \
  -o "$work/srec-s3-crlf.mot" -motorola -address-length=4 -obs 29 -crlf
# objcopy: two files (S1 and forced S3) run together, a higher address first
objcopy -I binary -O srec --change-addresses 0x100 "$work/a.bin" "$work/low.mot"
objcopy -I binary -O srec --srec-forceS3 --change-addresses 0x40000 "$work/c.bin" "$work/high.mot"
cat "$work/high.mot" "$work/low.mot" >"$work/objcopy.mot"
for name in srec srec-s3-crlf objcopy; do same "$name"; done

unreadable "$work/absent.mot" "no such file"
unreadable "$work" "directory"
printf 'S2050FFFFF0100\nS20510000001AA\n' >"$work/beyond.mot"
unreadable "$work/beyond.mot" "0x100000"
# A file without a data record (Intel HEX here): what a write would say,
# exit 2 and no output file.
printf ':100000000C9434000C9446000C9446000C9446006A\n:00000001FF\n' >"$work/intel.hex"
"$cli" --lang en image "$work/intel.hex" -o "$work/intel.bin" >/dev/null 2>"$work/err"
rc=$?
[ "$rc" -eq 2 ] || fail "intel.hex: exit $rc, want 2"
grep -qF "holds no S1, S2 or S3 record" "$work/err" || fail "intel.hex: no word of the records: $(cat "$work/err")"
grep -qF "objcopy -I ihex -O srec '$work/intel.hex' '$work/intel.mot'" "$work/err" ||
  fail "intel.hex: no conversion hint: $(cat "$work/err")"
[ ! -e "$work/intel.bin" ] || fail "intel.hex: wrote an output file"

unwritable "$work/no-such-folder/out.bin" "cannot write" en
unwritable "$work/no-such-folder/out.bin" "no such file" en
unwritable "$work" "に書き込めません: Is a directory" ja

if [ "$failed" -ne 0 ]; then
  echo "inputs kept in $work" >&2
  exit 1
fi
rm -rf "$work"
echo "kaviro-cli image agrees with srec_cat"
