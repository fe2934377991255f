# A write through ftdi_sio's /dev/ttyUSB0 to the robot on the host, which
# takes every byte at the speed the guest's driver set.
wait_tty /dev/ttyUSB0 || result error "no /dev/ttyUSB0"
run write $(write_cmd) --port /dev/ttyUSB0
