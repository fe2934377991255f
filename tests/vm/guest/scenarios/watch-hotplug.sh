# write --watch waits for robots; the host plugs FTDI devices in one after
# another (QEMU's device_add), pulls the first out and plugs it back in
# (device_del, device_add), and the watch ends after the fourth write.
run watch $(write_cmd) --watch --count 4
