# A user without the udev rule for the bridge cannot open its hidraw node and
# must be told so; with systemd-udevd (the host's, over /usr) and the
# packaged rule the user at the seat gets access and the write succeeds.
systemd-udevd --daemon 2>/share/udevd.err
start_bridge bridge gadget --serial-number VM-perm || result error "no hidraw node from kaviro-sim gadget"
udevadm settle --timeout=20
result node.before "$(stat -c '%U:%G:%a' $BRIDGE_NODE)"
run denied $AS_USER $(write_cmd) --hid
run denied-text $AS_USER $CLI write $FIRMWARE --kernel-dir $KERNELS --lang en --hid
# No logind here: its record of the seat's active user, as a login would leave it.
mkdir -p /run/systemd/seats
printf 'ACTIVE=c1\nACTIVE_UID=1000\n' >/run/systemd/seats/seat0
cp /share/99-kaviro.rules /etc/udev/rules.d/ 2>/dev/null ||
  { mkdir -p /etc/udev/rules.d && cp /share/99-kaviro.rules /etc/udev/rules.d/; }
udevadm control --reload
udevadm trigger --action=add --subsystem-match=hidraw && udevadm settle --timeout=20
result node.after "$(stat -c '%U:%G:%a' $BRIDGE_NODE)"
getfacl -p $BRIDGE_NODE >/share/acl.out 2>&1
run allowed $AS_USER $(write_cmd) --hid
# A user who is not at the seat (an ssh login, a CI runner) in the group plugdev.
run plugdev /usr/bin/setpriv --reuid=1001 --regid=1001 --groups=46 $(write_cmd) --hid
stop_bridge
