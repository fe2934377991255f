# A write through hidraw to kaviro-sim uhid, found by hid_enumerate.
start_bridge uhid --serial-number VM-uhid || result error "no hidraw node from kaviro-sim uhid"
run probe $PROBE
run ports $CLI ports --json
run write $(write_cmd) --hid
stop_bridge
