# The host pulls the USB serial device out of the guest (QEMU's device_del)
# once this write has begun its blocks, and plugs it back in when it ended.
gone() { ! test -e /dev/ttyUSB0; }
wait_tty /dev/ttyUSB0 || result error "no /dev/ttyUSB0"
start write $(write_cmd) --port /dev/ttyUSB0
writer=$!
(wait_for 60 gone && now_ms >/tmp/gone) &
watcher=$!
finish write $writer
result write.end_ms "$(now_ms)"
wait $watcher
result gone_ms "$(cat /tmp/gone 2>/dev/null)"
wait_tty /dev/ttyUSB0 30 || result error "/dev/ttyUSB0 did not come back"
run again $(write_cmd) --port /dev/ttyUSB0
