#!/usr/bin/env bash
# zip_test.sh BUILD-DIR VERSION-READER.EXE: cpack makes the Windows zip from
# the Windows build. It holds the two programs, LICENSE.txt and the guide in
# Japanese and English (Notepad-ready: UTF-8 with a byte order mark, CR LF),
# and nothing else; both programs carry a version resource, read back under
# Wine as Explorer reads it, that agrees with the zip's version and with
# kaviro-cli.exe --version.
set -u
build=$1 reader=$2
: "${WINEPREFIX:?set WINEPREFIX to the test prefix (tools/wine-prefix DIR)}"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree=;mshtml=;winemenubuilder.exe="}
work=$(mktemp -d "${TMPDIR:-/tmp}/kaviro-zip.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
zip=$(ls "$work"/out/kaviro-*-windows-x64.zip 2>/dev/null | head -n 1)
[ -n "$zip" ] || { echo "FAIL: no zip (made: $(ls "$work/out"))"; exit 1; }
version=${zip##*/kaviro-}
version=${version%-windows-x64.zip}
top=kaviro-$version-windows-x64

unzip -Z1 "$zip" | grep -v '/$' | sort >"$work/list.txt"
printf "$top/%s\n" LICENSE.txt README-en.txt README-ja.txt kaviro-cli.exe kaviro.exe | sort >"$work/want.txt"
diff -u "$work/want.txt" "$work/list.txt" || fail "the zip holds other files than these"
unzip -q "$zip" -d "$work/x"
dir=$work/x/$top

for text in LICENSE.txt README-ja.txt README-en.txt; do
  [ "$(head -c 3 "$dir/$text" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "$text: no byte order mark"
  [ "$(grep -c $'\r$' "$dir/$text")" = "$(wc -l <"$dir/$text")" ] || fail "$text: not CR LF throughout"
done
grep -q 'MIT License' "$dir/LICENSE.txt" || fail "LICENSE.txt"
grep -qF "Kaviro $version" "$dir/README-ja.txt" || fail "README-ja.txt: no version $version"
grep -qF "Kaviro $version" "$dir/README-en.txt" || fail "README-en.txt: no version $version"
for file in write_19200_20100922.bin write_20100628.bin 書き込み用プログラムファイル; do
  grep -qF "$file" "$dir/README-ja.txt" || fail "README-ja.txt does not mention $file"
done

# Both languages' strings, and the fixed numbers (a.b.c.0).
for exe in kaviro.exe kaviro-cli.exe; do
  wine "$reader" "$(winpath "$dir/$exe")" </dev/null 2>"$work/reader.err" | tr -d '\r' >"$work/$exe.txt" ||
    { fail "$exe: no version resource: $(cat "$work/reader.err")"; continue; }
  echo "--- $exe"; cat "$work/$exe.txt"
  grep -qxF "fixed $version.0 $version.0" "$work/$exe.txt" || fail "$exe: fixed version is not $version.0"
  for lang in 0411 0409; do
    for line in "ProductName Kaviro" "ProductVersion $version" "FileVersion $version" \
      "OriginalFilename $exe"; do
      grep -qxF "$lang $line" "$work/$exe.txt" || fail "$exe: no '$lang $line'"
    done
    grep -qE "^$lang FileDescription Kaviro .+" "$work/$exe.txt" || fail "$exe: no $lang FileDescription"
  done
done
grep -q '^0411 FileDescription .*書き込み' "$work/kaviro.exe.txt" || fail "kaviro.exe: Japanese description"

said=$(wine "$dir/kaviro-cli.exe" --version </dev/null 2>/dev/null | tr -d '\r')
[ "$said" = "kaviro-cli $version" ] || fail "kaviro-cli.exe --version says '$said', not 'kaviro-cli $version'"

[ "$failures" -eq 0 ] && echo "$top.zip: the programs, LICENSE.txt and the guides; resources say $version"
exit $((failures > 0))
