// A USB-serial chip keeps the bytes it received until its buffer fills or
// its latency timer runs out (16 ms on FTDI chips) before the host sees
// them, so every one-byte exchange of a write would wait that long.
#pragma once

namespace kaviro {

// Asks the driver of the open serial port fd for its shortest latency
// (Linux: ASYNC_LOW_LATENCY, which ftdi_sio turns into a 1 ms timer). Best
// effort: a port or a system without it is left as it is.
void RequestLowLatency(int fd);

}  // namespace kaviro
