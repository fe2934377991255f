#include "flash/boot_sync.h"

#include <algorithm>

#include "flash/flash.h"

namespace kaviro {

SyncResult SynchroniseSerial(const WriteContext& write, SerialPort* port) {
  const std::uint8_t zeros[SYNC_BYTES_PER_ATTEMPT] = {};
  for (int attempt = 1;; ++attempt) {
    if (AbortRequested(write)) return {SyncOutcome::kAborted, attempt - 1};
    if (SerialWriteBytes(port, zeros, sizeof zeros) != SYNC_BYTES_PER_ATTEMPT) {
      return {SyncOutcome::kSendFailed, attempt};
    }
    std::uint8_t answer = 0;
    const int got = SerialReadByte(port, &answer);
    // The last attempt ends it before its answer is looked at
    // (docs/ARCHITECTURE.md, deliberate behaviours).
    if (attempt == SYNC_ATTEMPTS) return {SyncOutcome::kTimedOut, attempt};
    write.feedback->StepProgress();
    PauseMs(BOOT_PAUSE_MS);
    // A read that fails outright counts as a wrong answer.
    if (got < 0 || (got > 0 && answer != SYNC_BYTE)) return {SyncOutcome::kWrongAnswer, attempt};
    if (got > 0) return {SyncOutcome::kAnswered, attempt};
  }
}

SyncResult SynchroniseHid(const WriteContext& write, HidDevice* device) {
  BridgeReport output{};
  BridgeReport input{};
  const auto exchange = [&](std::uint8_t command, std::uint8_t count) {
    output.fill(0);
    output[1] = command;
    output[2] = count;
    std::fill_n(output.begin() + 3, count, SYNC_BYTE);
    return ExchangeReport(device, output, input) == 1;
  };
  for (int attempt = 1;; ++attempt) {
    if (AbortRequested(write)) return {SyncOutcome::kAborted, attempt - 1};
    if (!exchange(HID_CMD_SEND, SYNC_BYTES_PER_ATTEMPT)) return {SyncOutcome::kSendFailed, attempt};
    PauseMs(HID_PAUSE_MS);
    if (AbortRequested(write)) return {SyncOutcome::kAborted, attempt};
    // Any byte counts as the answer; it does not enter the ring.
    if (!exchange(HID_CMD_READ, 0)) return {SyncOutcome::kSendFailed, attempt};
    const bool answered = input[2] != 0;
    PauseMs(HID_PAUSE_MS);
    write.feedback->StepProgress();
    if (attempt == SYNC_ATTEMPTS) return {SyncOutcome::kTimedOut, attempt};
    if (answered) return {SyncOutcome::kAnswered, attempt};
  }
}

}  // namespace kaviro
