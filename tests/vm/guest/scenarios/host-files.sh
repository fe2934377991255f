# Files that installed .debs leave in the host's /usr (here fakes, bound in
# by the host side) must not reach the guest: /init hides them.
result rules "$(cat /usr/lib/udev/rules.d/*kaviro* 2>/dev/null | wc -c | tr -d " ")"
result share "$(ls -A /usr/local/share/kaviro 2>/dev/null | wc -l | tr -d " ")"
systemd-udevd --daemon 2>/share/udevd.err
start_bridge bridge gadget --serial-number VM-host || result error "no hidraw node from kaviro-sim gadget"
udevadm settle --timeout=20
result node "$(stat -c '%U:%G:%a' $BRIDGE_NODE)"
run ports $CLI ports --json
stop_bridge
