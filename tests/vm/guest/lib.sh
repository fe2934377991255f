# Helpers of the guest's scenario scripts (busybox sh). The build tree is at
# /kaviro, the run's share at /share; results go to /share/result as
# NAME=VALUE lines, and each command's output to /share/NAME.out and .err.
CLI=/kaviro/cli/kaviro-cli
SIM=/kaviro/sim/kaviro-sim
PROBE=/kaviro/tests/vm/kaviro-hid-probe
FIRMWARE=/share/firmware.mot
KERNELS=/tmp/kernels
# Far longer than any command here takes, short of the host's patience.
HANG_S=90
# A user outside the group dialout.
AS_USER="/usr/bin/setpriv --reuid=1000 --regid=1000 --clear-groups"

result() { echo "$1=$2" >>/share/result; }

# Milliseconds since boot.
now_ms() { awk '{ printf "%d\n", $1 * 1000 }' /proc/uptime; }

# wait_for SECONDS TEST...: true once TEST holds, false when the time is up.
wait_for() {
  _end=$(($(now_ms) + $1 * 1000))
  shift
  until "$@"; do
    [ "$(now_ms)" -lt "$_end" ] || return 1
    sleep 0.02
  done
}

# run NAME COMMAND...: runs it, output to /share/NAME.out and .err, its exit
# status to the result as NAME.exit (137 when it hung and was killed).
run() {
  _name=$1
  shift
  timeout -s KILL "$HANG_S" "$@" >"/share/$_name.out" 2>"/share/$_name.err"
  result "$_name.exit" $?
}

# start NAME COMMAND...: the same in the background; $! is its process.
start() {
  _name=$1
  shift
  "$@" >"/share/$_name.out" 2>"/share/$_name.err" &
}

# finish NAME PID: waits for it and records its exit status.
finish() {
  wait "$2"
  result "$1.exit" $?
}

# A write of the firmware with the stand-in kernels, JSON events on stdout.
write_cmd() { echo "$CLI write $FIRMWARE --kernel-dir $KERNELS --lang en --json"; }

# in_write_pass NAME: the write NAME is in the middle of writing blocks (at
# its sixth block of the sample firmware's 48).
in_write_pass() {
  [ "$(grep -c '"text":"Writing the firmware\. (' "/share/$1.out" 2>/dev/null)" -ge 6 ]
}

# Waits for the tty (opening a missing node would create a file).
wait_tty() { wait_for "${2:-10}" test -c "$1"; }

# kaviro-sim's USB HID bridge: start_bridge NAME uhid|gadget [OPTION...];
# its hidraw node is in $BRIDGE_NODE afterwards, its record and flash in
# /share/NAME.json and NAME.flash.
start_bridge() {
  BRIDGE=$1
  shift
  rm -f /tmp/bridge.node
  $SIM "$@" --port-file /tmp/bridge.node --record "/share/$BRIDGE.json" \
    --flash-dump "/share/$BRIDGE.flash" >"/share/$BRIDGE.out" 2>"/share/$BRIDGE.err" &
  BRIDGE_PID=$!
  wait_for 10 test -s /tmp/bridge.node || return 1
  BRIDGE_NODE=$(cat /tmp/bridge.node)
}

# Stops it; its exit status goes to the result as NAME.exit.
stop_bridge() {
  kill "$BRIDGE_PID"
  wait "$BRIDGE_PID"
  result "$BRIDGE.exit" $?
}

$SIM make-kernels $KERNELS >/dev/null
