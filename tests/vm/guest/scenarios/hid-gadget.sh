# check --hid, then a write through hidraw to kaviro-sim gadget, found by hid_enumerate.
start_bridge bridge gadget --serial-number VM-gadget || result error "no hidraw node from kaviro-sim gadget"
run probe $PROBE
run ports $CLI ports --json
run check $CLI check --hid --kernel-dir $KERNELS --json --lang en
run write $(write_cmd) --hid
stop_bridge
