# One FTDI device: listed from the real sysfs tree, checked and written with --port auto.
wait_tty /dev/ttyUSB0 || result error "no /dev/ttyUSB0"
run ports $CLI ports --json
run ports-text $CLI ports
run check $CLI check -p auto --kernel-dir $KERNELS --json --lang en
run auto $(write_cmd) --port auto
