# write --watch --hid with udevd running, so that the watch hears of bridges
# through udev's monitor: a USB HID bridge (kaviro-sim gadget) appears and is
# written; its cable is pulled (the controller unbound) and plugged back in
# (bound again), and it is written again; the watch ends after the second.
systemd-udevd --daemon 2>/share/udevd.err
udevadm settle --timeout=20
start watch $(write_cmd) --watch --hid --count 2
watcher=$!
watching() { grep -q '"event":"watch"' /share/watch.out; }
wait_for 20 watching || result error "the watch never began"
start_bridge bridge gadget --serial-number VM-watch || result error "no hidraw node from kaviro-sim gadget"
gadget=/sys/kernel/config/usb_gadget/kaviro-sim-$BRIDGE_PID
udc=$(cat $gadget/UDC)
written() { [ "$(grep -c '"event":"result"' /share/watch.out)" -ge "$1" ]; }
wait_for 60 written 1 || result error "the first write never ended"
echo >$gadget/UDC
unplugged() { grep -q '"event":"unplugged"' /share/watch.out; }
wait_for 20 unplugged || result error "the watch did not see the bridge go"
echo "$udc" >$gadget/UDC
wait_for 60 written 2 || result error "the second write never ended"
finish watch $watcher
stop_bridge
