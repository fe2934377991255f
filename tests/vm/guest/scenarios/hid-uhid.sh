# A write through hidraw to kaviro-sim uhid, found by hid_enumerate.
start_bridge bridge uhid --serial-number VM-uhid || result error "no hidraw node from kaviro-sim uhid"
run probe $PROBE
run ports $CLI ports --json
run write $(write_cmd) --hid
stop_bridge
# A bridge that stops answering in the middle of the write: hidraw's reads
# must time out, and the write end.
start_bridge silent-bridge uhid --serial-number VM-silent --fault hid-silent-after=300 ||
  result error "no hidraw node from kaviro-sim uhid"
run silent $(write_cmd) --hid
stop_bridge
