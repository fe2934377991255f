# SIGINT to kaviro-cli in the middle of the write pass; then the port must be
# free for the next write.
wait_tty /dev/ttyUSB0 || result error "no /dev/ttyUSB0"
start write $(write_cmd) --port /dev/ttyUSB0
writer=$!
wait_for 60 in_write_pass write || result error "the write pass never began"
kill -INT $writer
result int_ms "$(now_ms)"
finish write $writer
result write.end_ms "$(now_ms)"
run again $(write_cmd) --port /dev/ttyUSB0
