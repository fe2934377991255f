// The platform-independent half of the serial link: the choice of speed,
// the byte operations with their return conventions, and the control strings.
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "link/link_report.h"
#include "link/link_session.h"
#include "link/serial.h"

namespace kaviro {

namespace {

// portOpener is read and replaced only under openerMutex; an empty one stands for the system's own
// open.
std::mutex openerMutex;
SerialPortOpener portOpener;

}  // namespace

void SetSerialPortOpener(SerialPortOpener opener) {
  std::lock_guard lock(openerMutex);
  portOpener = std::move(opener);
}

std::string LastSerialError() { return LastLinkReport().Describe(); }

bool OpenComPort(bool kernelSpeed, SerialHandle* handle, std::int32_t port,
                 const int* baudOverride) {
  // Override first, then the flag: kernelSpeed true with an override of 230400 opens at 230400; no
  // override and false gives 9600.
  const int baud = baudOverride ? *baudOverride : kernelSpeed ? KERNEL_BAUD : BOOT_ROM_BAUD;
  // The opener is copied under the lock and called outside it, so the mutex is never held for the
  // length of an open.
  SerialPortOpener opener;
  {
    std::lock_guard lock(openerMutex);
    opener = portOpener;
  }
  *handle = opener ? opener(port, baud) : OpenSystemSerialPort(port, baud);
  // Success and failure are both traced, e.g. "open port 3 at 19200".
  if (LinkTrace* trace = CurrentLinkSession().Trace()) {
    const std::string opened = *handle ? "open" : "open failed";
    trace->Note(opened + " port " + std::to_string(port) + " at " + std::to_string(baud));
  }
  return *handle != nullptr;
}

// A short write is returned as it is: only the prefix that was sent is traced, and only a negative
// result counts as a failed outcome.
int SerialWriteBytes(SerialPort* handle, const void* bytes, std::size_t count) {
  if (!handle) return -1;
  const std::span<const std::uint8_t> out{static_cast<const std::uint8_t*>(bytes), count};
  NoteLinkSend();
  const int sent = handle->Write(out);
  if (sent < 0) NoteLinkOutcome(LinkOutcome::kFailed);
  if (LinkTrace* trace = CurrentLinkSession().Trace()) {
    if (sent > 0) {
      trace->Bytes(LinkTrace::Direction::kSent, handle->Baud(),
                   out.first(static_cast<std::size_t>(sent)));
    }
    if (sent < 0) trace->Note("write failed: " + LastLinkReport().Describe());
  }
  return sent;
}

int SerialReadBytes(SerialPort* handle, std::uint8_t* bytes, std::size_t count) {
  if (!handle) return -1;
  const int got = handle->Read({bytes, count});
  // Asking for 4 bytes and getting 2 counts as kSilent and is traced as "read timed out: 2 of 4
  // bytes".
  NoteLinkOutcome(got < 0                                 ? LinkOutcome::kFailed
                  : static_cast<std::size_t>(got) < count ? LinkOutcome::kSilent
                                                          : LinkOutcome::kAnswered);
  if (LinkTrace* trace = CurrentLinkSession().Trace()) {
    if (got > 0) {
      trace->Bytes(LinkTrace::Direction::kReceived, handle->Baud(),
                   {bytes, static_cast<std::size_t>(got)});
    }
    if (got < 0) trace->Note("read failed: " + LastLinkReport().Describe());
    if (got >= 0 && static_cast<std::size_t>(got) < count) {
      trace->Note("read timed out: " + std::to_string(got) + " of " + std::to_string(count) +
                  " bytes");
    }
  }
  return got;
}

void SerialDiscardInput(SerialPort* handle) {
  if (handle) handle->DiscardInput();
}

int SerialWriteByte(SerialPort* handle, int value) {
  // Only the low 8 bits go out, so 0x1FF sends 0xFF; a write that sent 0 bytes also returns -1.
  const std::uint8_t byte = static_cast<std::uint8_t>(value);
  return SerialWriteBytes(handle, &byte, 1) == 1 ? 1 : -1;
}

int SerialReadByte(SerialPort* handle, std::uint8_t* value) {
  std::uint8_t byte = 0;
  const int got = SerialReadBytes(handle, &byte, 1);
  if (got < 0) return -1;
  if (value) *value = got > 0 ? byte : 0;
  return got > 0 ? 1 : 0;
}

// 0xFF stands for every failure, a real 0xFF byte included: see
// docs/ARCHITECTURE.md, deliberate behaviours.
std::uint8_t SerialWaitByte(SerialPort* handle, std::uint8_t* value) {
  // Each try reads one byte under a 1 + 1000 = 1001 ms limit, so a silent robot is waited on for
  // up to about 51 x 1001 = 51051 ms.
  for (int attempt = 0; attempt < SERIAL_WAIT_TRIES; ++attempt) {
    // An abort is honoured within one read timeout, not after all 51.
    if (CurrentLinkSession().AbortRequested()) return 0xFF;
    std::uint8_t byte = 0;
    const int got = SerialReadByte(handle, &byte);
    // A failed read ends the wait at once instead of using up the remaining tries.
    if (got < 0) return 0xFF;
    if (got > 0) {
      if (value) *value = byte;
      return byte;
    }
  }
  return 0xFF;
}

bool EnterBootMode(SerialHandle* handle) { return EnterBootMode(handle, GetPortNumber()); }

bool EnterBootMode(SerialHandle* handle, std::int32_t portNumber) {
  // The old port is closed first: each open is exclusive (share mode 0 on Windows, flock
  // elsewhere), so our own handle would make the reopen fail as busy. On failure *handle stays
  // empty.
  handle->reset();
  const int baud = BRIDGE_BAUD;
  if (!OpenComPort(false, handle, portNumber, &baud)) return false;
  // The bridge answers nothing, so the results are not looked at.
  SerialWriteBytes(handle->get(), BRIDGE_BOOT_ON, std::strlen(BRIDGE_BOOT_ON));
  SerialWriteBytes(handle->get(), BRIDGE_RESET, std::strlen(BRIDGE_RESET));
  PauseMs(BRIDGE_SETTLE_MS);
  return true;
}

bool LeaveBootMode(SerialHandle* handle) {
  // There is no reopen here: the strings go out at the current speed, e.g. 19200 after a kernel
  // open, and the write results are ignored as in EnterBootMode.
  SerialWriteBytes(handle->get(), BRIDGE_BOOT_OFF, std::strlen(BRIDGE_BOOT_OFF));
  SerialWriteBytes(handle->get(), BRIDGE_RESET, std::strlen(BRIDGE_RESET));
  PauseMs(BRIDGE_SETTLE_MS);
  return true;
}

}  // namespace kaviro
