# No USB-serial device at all: --port auto says so.
run ports $CLI ports --json
run auto $(write_cmd) --port auto
