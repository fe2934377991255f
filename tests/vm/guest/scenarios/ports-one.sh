# One FTDI device: listed from the real sysfs tree, and --port auto takes it.
wait_tty /dev/ttyUSB0 || result error "no /dev/ttyUSB0"
run ports $CLI ports --json
run ports-text $CLI ports
run auto $(write_cmd) --port auto
