#!/usr/bin/env bash
# package_test.sh BUILD-DIR: cpack makes the tarball and the .deb from the
# native build; both hold the programs, the docs and the udev rule where
# their users need it, and the .deb installs into a scratch root.
set -u
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/kaviro-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; exit 1; }
deb=$(ls "$work"/out/kaviro_*_*.deb 2>/dev/null | head -n 1)
tgz=$(ls "$work"/out/kaviro-*-Linux.tar.gz 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no .deb"
[ -n "$tgz" ] || fail "no tarball"

tar tzf "$tgz" | sed 's|^[^/]*/||' >"$work/tgz.txt"
for path in bin/kaviro-cli bin/kaviro-sim share/kaviro/99-kaviro.rules \
  share/doc/kaviro/README.Linux share/doc/kaviro/CLI.md; do
  grep -qxF "$path" "$work/tgz.txt" || fail "tarball lacks $path"
done

mkdir -p "$work/root/var/lib/dpkg/info" "$work/root/var/lib/dpkg/updates"
touch "$work/root/var/lib/dpkg/status"
dpkg --root="$work/root" --force-depends --force-not-root --log=/dev/null -i "$deb" \
  >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
for path in usr/bin/kaviro-cli usr/bin/kaviro-sim lib/udev/rules.d/99-kaviro.rules \
  usr/share/doc/kaviro/README.Linux usr/share/doc/kaviro/CLI.md; do
  [ -f "$work/root/$path" ] || fail ".deb did not install /$path"
done
[ ! -e "$work/root/usr/share/kaviro" ] || fail ".deb keeps a second copy of the udev rule"
grep -q 'ATTRS{idVendor}=="1962", ATTRS{idProduct}=="2010", TAG+="uaccess"' \
  "$work/root/lib/udev/rules.d/99-kaviro.rules" || fail "udev rule content"
dpkg-deb -f "$deb" Depends | grep -q libhidapi-hidraw0 || fail ".deb does not depend on hidapi"
"$work/root/usr/bin/kaviro-cli" --version | grep -q '^kaviro-cli ' || fail "installed kaviro-cli does not run"

[ "$failures" -eq 0 ] && echo "tarball and .deb as they should be"
exit $((failures > 0))
