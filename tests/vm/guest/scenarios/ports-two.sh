# Two FTDI devices: --port auto refuses and lists both.
wait_tty /dev/ttyUSB0 && wait_tty /dev/ttyUSB1 || result error "no /dev/ttyUSB0 and /dev/ttyUSB1"
run ports $CLI ports --json
run auto $(write_cmd) --port auto
