# The gadget's controller is unbound in the middle of the write (the cable of
# a USB HID bridge pulled), then bound again for a second write. The bridge is
# held (SIGSTOP) a moment before, so that the pull finds kaviro-cli waiting
# in hidraw's read for an answer rather than between two reports.
start_bridge bridge gadget --serial-number VM-unplug || result error "no hidraw node from kaviro-sim gadget"
gadget=/sys/kernel/config/usb_gadget/kaviro-sim-$BRIDGE_PID
udc=$(cat $gadget/UDC)
start write $(write_cmd) --hid
writer=$!
wait_for 60 in_write_pass write || result error "the write pass never began"
kill -STOP $BRIDGE_PID
sleep 0.3
echo >$gadget/UDC
result gone_ms "$(now_ms)"
kill -CONT $BRIDGE_PID
finish write $writer
result write.end_ms "$(now_ms)"
echo "$udc" >$gadget/UDC
bridge_back() { ls /sys/class/hidraw/ | grep -q hidraw; }
wait_for 10 bridge_back || result error "the bridge did not come back"
run again $(write_cmd) --hid
stop_bridge
