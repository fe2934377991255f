# A user outside the group dialout: udevd gives /dev/ttyUSB0 to root:dialout
# 0660 as on any Debian system, and the write must say why it cannot open it.
systemd-udevd --daemon 2>/share/udevd.err
udevadm trigger --action=add && udevadm settle --timeout=20
wait_tty /dev/ttyUSB0 || result error "no /dev/ttyUSB0"
result tty "$(stat -c '%U:%G:%a' /dev/ttyUSB0)"
run denied $AS_USER $(write_cmd) --port /dev/ttyUSB0
run denied-text $AS_USER $CLI write $FIRMWARE --kernel-dir $KERNELS --lang en --port auto
# What the message advises: the same user in the group dialout.
run allowed /usr/bin/setpriv --reuid=1000 --regid=1000 --groups=20 $(write_cmd) --port /dev/ttyUSB0
