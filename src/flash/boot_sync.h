// The boot ROM's bit-rate synchronisation, shared by the write procedures
// and the probe: attempts of 16 zero bytes until the boot ROM answers.
#pragma once

#include <cstdint>

#include "job/job.h"
#include "link/hid.h"
#include "link/serial.h"

namespace kaviro {

inline constexpr int SYNC_BYTES_PER_ATTEMPT = 16;
inline constexpr int BOOT_PAUSE_MS = 16;  // after each serial attempt and erase wait
inline constexpr int SYNC_PROGRESS_RANGE = 20;

enum class SyncOutcome {
  kAnswered,     // the boot ROM answered (serial: with 0x00)
  kTimedOut,     // the SYNC_ATTEMPTS-th attempt came, whatever it brought
  kWrongAnswer,  // serial: a byte other than 0x00, or a read that failed
  kSendFailed,   // the zero bytes (or a HID read report) did not go out
  kAborted,      // the abort flag was seen before an attempt
};

struct SyncResult {
  SyncOutcome outcome = SyncOutcome::kAborted;
  int attempts = 0;
};

// Serial, on a port open at the boot ROM's speed. Each attempt: the zero
// bytes in one write, one read of about a second, a step of the write's bar and a
// pause of BOOT_PAUSE_MS (not after the last attempt).
SyncResult SynchroniseSerial(const WriteContext& write, SerialPort* port);

// USB HID: each attempt sends the zero bytes, pauses, asks for a read
// report (the H8 has answered when it announces any byte; the bytes do not
// enter the receive ring), pauses and steps the bar.
SyncResult SynchroniseHid(const WriteContext& write, HidDevice* device);

}  // namespace kaviro
