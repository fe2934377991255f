#!/usr/bin/env bash
# completion_test.sh KAVIRO-CLI COMPLETIONS-DIR: the bash, zsh and fish
# completions of kaviro-cli, each in its real shell: commands, options,
# option values, --port from what the real `kaviro-cli ports` lists (on a
# faked sysfs), and .mot files for FILE.
set -u
cli=$(realpath "$1") completions=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/kaviro-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# kaviro-cli on the PATH; two serial ports in a faked sysfs (a USB adapter
# and a UART) and a console without a device; firmware files to complete.
mkdir -p "$work/bin" "$work/sys/class/tty/tty0" "$work/dev" "$work/fw/sub"
ln -s "$cli" "$work/bin/kaviro-cli"
for port in usb1/1-2/1-2:1.0/ttyUSB0 pnp0/00:01/ttyS4; do
  mkdir -p "$work/sys/devices/$port"
  mkdir -p "$work/sys/class/tty/${port##*/}"
  ln -s "$work/sys/devices/$port" "$work/sys/class/tty/${port##*/}/device"
done
touch "$work/fw/a.mot" "$work/fw/B.MOT" "$work/fw/notes.txt"
export PATH="$work/bin:$PATH" KAVIRO_SYSFS_ROOT=$work/sys KAVIRO_DEV_ROOT=$work/dev
cd "$work" || exit 1
dev=$work/dev

# expect SHELL LINE WANT...: completing at the end of LINE offers exactly WANT.
expect() {
  local shell=$1 line=$2; shift 2
  local got want
  got=$("complete_$shell" "$line" | sort -u | paste -sd ' ')
  want=$(printf '%s\n' "$@" | sort -u | paste -sd ' ')
  [ "$got" = "$want" ] || fail "$shell: '$line' offers [$got], not [$want]"
}

# bash splits the line at blanks and at '=' (COMP_WORDBREAKS) as it would.
complete_bash() {
  bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    COMP_LINE=$2 COMP_POINT=${#2}
    read -ra COMP_WORDS <<<"${2//=/ = }"
    [[ $2 == *[\ =] ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _kaviro_cli kaviro-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completions/kaviro-cli.bash" "$1"
}

complete_fish() {
  fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$completions/kaviro-cli.fish" "$1" |
    cut -f1
}

# zsh completes only in its line editor: an interactive zsh on a
# pseudo-terminal (zpty) gets the line and a Tab, bound to complete and then
# print a marker; compadd prints what it adds. Each step waits for the shell.
complete_zsh() {
  cd "${in_dir:-.}" && timeout 60 zsh -f -c '
    zmodload zsh/zpty
    zpty z zsh -f -i
    out=
    await() {
      local chunk i
      for i in {1..1000}; do
        while zpty -r -t z chunk; do out+=$chunk; done
        [[ $out == $~1 ]] && return 0
        sleep 0.02
      done
      return 1
    }
    await "?*" || exit 1
    zpty -w z "PS1= PROMPT_EOL_MARK=; fpath=(${(q)1} \$fpath); autoload -U compinit; compinit -u -D
      compadd() { local -a hits; builtin compadd -O hits \"\$@\"; print -rl -- \"<<\"\${^hits}\">>\"; builtin compadd \"\$@\" }
      listed() { zle complete-word; zle -I; print -r -- __lis\"\"ted__ }
      zle -N listed; bindkey \"^I\" listed; print -r -- __rea\"\"dy__"
    await "*__ready__*" || exit 1
    out=
    zpty -n -w z "$2"$'\''\t'\''
    await "*__listed__*" || exit 1
    zpty -d z
    print -r -- "$out"' _ "$completions" "$1" |
    grep -ao '<<[^>]*>>' | sed 's/^<<//; s/>>$//'
  cd "$work" || exit 1
}

for shell in bash fish zsh; do
  expect $shell "kaviro-cli " write check ports image
  expect $shell "kaviro-cli wr" write
  expect $shell "kaviro-cli --lang en w" write
  expect $shell "kaviro-cli write --port " auto "$dev/ttyS4" "$dev/ttyUSB0"
  expect $shell "kaviro-cli check -p " auto "$dev/ttyS4" "$dev/ttyUSB0"
  expect $shell "kaviro-cli write fw/a.mot --lang " ja en
done
expect bash "kaviro-cli write --port=" auto "$dev/ttyS4" "$dev/ttyUSB0"
expect bash "kaviro-cli write --hi" --hid
expect bash "kaviro-cli ports --" --json --lang --help --version
expect bash "kaviro-cli write fw/" fw/a.mot fw/B.MOT fw/sub
expect bash "kaviro-cli image fw/a.mot -o fw/n" fw/notes.txt
expect bash "kaviro-cli write --kernel-dir fw/" fw/sub
expect fish "kaviro-cli write --hi" --hid
expect fish "kaviro-cli write fw/" fw/a.mot fw/B.MOT fw/sub/
expect zsh "kaviro-cli write --hi" --hid
# zsh adds a path's last part only; in_dir: where it completes.
in_dir=fw expect zsh "kaviro-cli write " a.mot B.MOT sub

[ "$failures" -eq 0 ] && echo "bash, zsh and fish complete kaviro-cli as they should"
exit $((failures > 0))
