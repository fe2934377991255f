#!/usr/bin/env bash
# deb_test.sh BUILD-DIR SOURCE-DIR: cpack makes the two .debs and the
# tarball from the native build. Lintian finds no error and no warning; the
# fields and the version agree with the programs and the changelog; the
# user's package holds what a user needs and nothing of the developer's;
# both install into a scratch root with the manual pages, the completions
# and the udev rule in their places, and removing them leaves nothing.
set -u
build=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/kaviro-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
version=$("$build/cli/kaviro-cli" --version | sed -n 's/^kaviro-cli //p')
deb=$work/out/kaviro_${version}_amd64.deb
sim=$work/out/kaviro-sim_${version}_amd64.deb
tgz=$work/out/kaviro-$version-Linux.tar.gz
for file in "$deb" "$sim" "$tgz"; do
  [ -f "$file" ] || { echo "FAIL: no ${file##*/} (made: $(ls "$work/out"))"; exit 1; }
done

# Lintian: overrides come with the package, each with its reason.
lintian --fail-on error,warning --display-level '>=warning' "$deb" "$sim" >"$work/lintian.txt" 2>&1 ||
  { fail "lintian"; cat "$work/lintian.txt"; }
grep -E '^[EW]: ' "$work/lintian.txt" && fail "lintian reports errors or warnings"

# Fields. The Maintainer is the one the changelog's newest entry names.
field() { dpkg-deb -f "$1" "$2"; }
changelog=$work/changelog
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/kaviro/changelog.gz | gzip -dc >"$changelog"
[ "$(dpkg-parsechangelog -l "$changelog" -S Version)" = "$version" ] ||
  fail "the changelog's newest entry is not version $version"
for package in "$deb" "$sim"; do
  name=$(field "$package" Package)
  [ "$(field "$package" Version)" = "$version" ] || fail "$name: Version is not $version"
  [ "$(field "$package" Maintainer)" = "$(dpkg-parsechangelog -l "$changelog" -S Maintainer)" ] ||
    fail "$name: Maintainer differs from the changelog's"
  field "$package" Maintainer | grep -q '@localhost' && fail "$name: Maintainer on localhost"
done
[ "$(field "$deb" Section)" = electronics ] || fail "kaviro: Section"
[ "$(field "$sim" Section)" = devel ] || fail "kaviro-sim: Section"
field "$deb" Depends | grep -q libhidapi-hidraw0 || fail "kaviro does not depend on hidapi"
[ "$("$build/sim/kaviro-sim" --version)" = "kaviro-sim $version" ] || fail "kaviro-sim --version"

# What goes where: the simulator and the developer's notes stay out of the
# user's package.
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/deb.txt"
for path in ./usr/bin/kaviro-sim ./usr/share/doc/kaviro/FUZZING.md \
  ./usr/share/doc/kaviro/PERFORMANCE.md ./usr/share/doc/kaviro/RELIABILITY.md \
  ./usr/share/doc/kaviro/SIMULATOR.md; do
  grep -qxF "$path" "$work/deb.txt" && fail "kaviro holds $path"
done

# Installed into a scratch root, as dpkg would on a machine.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$root" --force-depends --force-not-root --log=/dev/null "$@"; }
dpkg_root -i "$deb" "$sim" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
for path in usr/bin/kaviro-cli usr/bin/kaviro-sim \
  usr/share/man/man1/kaviro-cli.1.gz usr/share/man/man1/kaviro-sim.1.gz \
  usr/share/man/ja/man1/kaviro-cli.1.gz \
  usr/share/bash-completion/completions/kaviro-cli usr/share/zsh/vendor-completions/_kaviro-cli \
  usr/share/fish/vendor_completions.d/kaviro-cli.fish lib/udev/rules.d/99-kaviro.rules \
  usr/share/doc/kaviro/copyright usr/share/doc/kaviro/changelog.gz \
  usr/share/doc/kaviro/README.Linux usr/share/doc/kaviro/README.ja.md usr/share/doc/kaviro/CLI.md \
  usr/share/doc/kaviro-sim/copyright usr/share/doc/kaviro-sim/changelog.gz \
  usr/share/doc/kaviro-sim/SIMULATOR.md; do
  [ -f "$root/$path" ] || fail "not installed: /$path"
done
[ ! -e "$root/usr/share/kaviro/99-kaviro.rules" ] || fail "a second copy of the udev rule"
# The kernel files' folder with its README, and the same places in the
# README, README.Linux and the man page as the installed kaviro-cli looks in.
readme=$root/usr/share/kaviro/README
[ -f "$readme" ] || fail "not installed: /usr/share/kaviro/README"
HOME=/home/u XDG_DATA_HOME= KAVIRO_KERNEL_DIR= "$root/usr/bin/kaviro-cli" --lang en ports |
  sed -n '/^looked for in these folders/,/^[^ ]/p' | sed -n 's/^  //p' >"$work/folders.txt"
[ "$(wc -l <"$work/folders.txt")" -ge 4 ] || fail "ports lists no folders: $(cat "$work/folders.txt")"
MANPAGER=cat MANWIDTH=200 man --nh --nj -M "$root/usr/share/man" kaviro-cli >"$work/man-wide.txt" 2>&1
while read -r folder; do
  case "$folder" in
  "$root"/usr/bin) folder=/usr/bin ;;
  /home/u/.local/share/kaviro) folder=.local/share/kaviro ;;
  esac
  for doc in "$readme" "$root/usr/share/doc/kaviro/README.Linux" "$work/man-wide.txt"; do
    grep -qF "$folder" "$doc" || fail "$(basename "$doc") does not name $folder"
  done
done <"$work/folders.txt"
cmp -s "$root/usr/share/doc/kaviro/copyright" "$root/usr/share/doc/kaviro-sim/copyright" ||
  fail "the two packages' copyright files differ"
grep -qF "$(sed -n 's/^Copyright (c) //p' "$source/LICENSE")" "$root/usr/share/doc/kaviro/copyright" ||
  fail "copyright does not name the LICENSE's holders"

for page in kaviro-cli kaviro-sim; do
  MANPAGER=cat MANWIDTH=80 man -M "$root/usr/share/man" "$page" >"$work/$page.txt" 2>&1
  grep -q "^NAME" "$work/$page.txt" && grep -q "^ *$page - " "$work/$page.txt" ||
    { fail "man $page"; head -5 "$work/$page.txt"; }
done
# man -L ja kaviro-cli: the Japanese page, in the folder of the language
# (given directly: with -M, man looks in no language's folder by itself).
MANPAGER=cat MANWIDTH=80 LANG=C.UTF-8 man -L ja -M "$root/usr/share/man/ja" kaviro-cli \
  >"$work/kaviro-cli.ja.txt" 2>&1
grep -q "kaviro-cli - ロボットの H8" "$work/kaviro-cli.ja.txt" ||
  { fail "man -L ja kaviro-cli"; head -5 "$work/kaviro-cli.ja.txt"; }
bash --norc -c 'source /usr/share/bash-completion/bash_completion && source "$1" &&
  complete -p kaviro-cli' _ "$root/usr/share/bash-completion/completions/kaviro-cli" \
  2>/dev/null | grep -q '_kaviro_cli' || fail "the bash completion does not register"

rule=$root/lib/udev/rules.d/99-kaviro.rules
grep -E '^SUBSYSTEM=="hidraw", ATTRS\{idVendor\}=="1962", ATTRS\{idProduct\}=="2010",' "$rule" |
  grep -F 'GROUP="plugdev", MODE="0660"' | grep -qF 'TAG+="uaccess"' ||
  fail "the udev rule gives the bridge to the seat and plugdev"
grep -q 'usermod -aG dialout,plugdev' "$root/usr/share/doc/kaviro/README.Linux" ||
  fail "README.Linux does not say which groups to join"
[ "$("$root/usr/bin/kaviro-cli" --version)" = "kaviro-cli $version" ] ||
  fail "the installed kaviro-cli does not run"

dpkg_root -r kaviro kaviro-sim >"$work/dpkg-r.log" 2>&1 || { cat "$work/dpkg-r.log"; fail "dpkg -r"; }
left=$(cd "$root" && find . -mindepth 1 ! -path './var' ! -path './var/lib' ! -path './var/lib/dpkg' \
  ! -path './var/lib/dpkg/*')
[ -z "$left" ] || fail "dpkg -r left: $left"

# The tarball holds both, the rule to copy by hand.
tar tzf "$tgz" | sed 's|^[^/]*/||' >"$work/tgz.txt"
for path in bin/kaviro-cli bin/kaviro-sim share/kaviro/99-kaviro.rules share/kaviro/README \
  share/man/man1/kaviro-cli.1.gz share/doc/kaviro/README.Linux share/doc/kaviro/copyright; do
  grep -qxF "$path" "$work/tgz.txt" || fail "tarball lacks $path"
done

[ "$failures" -eq 0 ] && echo "kaviro and kaviro-sim $version: lintian clean, install and remove cleanly"
exit $((failures > 0))
