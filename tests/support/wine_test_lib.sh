# Sourced by the Wine test scripts, which take KAVIRO-CLI.EXE
# NATIVE-KAVIRO-SIM FIRMWARE.mot: their arguments, the test prefix, failures
# counted, and the native virtual robot served on a COM port of the prefix.
cli=$1 sim=$2 firmware=$3
if [ ! -x "$sim" ]; then
  echo "SKIP: no native kaviro-sim at $sim (build the linux preset first, or set KAVIRO_NATIVE_SIM)"
  exit 77
fi
: "${WINEPREFIX:?set WINEPREFIX to the test prefix (tools/wine-prefix DIR)}"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree=;mshtml=;winemenubuilder.exe="}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# link_robot_com PORT-FILE N: waits up to 5 s for the pseudo-terminal that
# kaviro-sim --port-file names in PORT-FILE and maps it to COMN of the
# prefix; false when it never came.
link_robot_com() {
  for _ in $(seq 500); do [ -s "$1" ] && break; sleep 0.01; done
  [ -s "$1" ] || return 1
  ln -sfn "$(cat "$1")" "$WINEPREFIX/dosdevices/com$2"
}
