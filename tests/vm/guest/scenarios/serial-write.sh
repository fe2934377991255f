# A write through ftdi_sio's /dev/ttyUSB0 to the robot on the host, which
# takes every byte at the speed the guest's driver set.
wait_tty /dev/ttyUSB0 || result error "no /dev/ttyUSB0"
result latency.idle "$(cat /sys/class/tty/ttyUSB0/device/latency_timer)"
start write $(write_cmd) --port /dev/ttyUSB0
writer=$!
# The FTDI chip holds what it received for up to its latency timer before
# passing it on; the write's one-byte exchanges want it short.
wait_for 60 in_write_pass write && result latency.writing "$(cat /sys/class/tty/ttyUSB0/device/latency_timer)"
finish write $writer
