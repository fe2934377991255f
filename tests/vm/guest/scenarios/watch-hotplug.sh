# write --watch waits for robots; the host plugs three FTDI devices in, one
# after another (QEMU's device_add), and the watch ends after the third.
run watch $(write_cmd) --watch --count 3
