// The probe behind `kaviro-cli check`: boot mode in, synchronise, boot mode
// out. It never sends the erase request, so the flash stays as it was.
#include "flash/boot_sync.h"
#include "flash/flash.h"
#include "flash/write_core.h"
#include "job/job.h"
#include "link/link_session.h"

namespace kaviro {

namespace {

constexpr int MODE_NORMAL_PAUSE_MS = 100;  // as the HID write pauses around its mode commands
constexpr int MODE_BOOT_PAUSE_MS = 200;

Probe FromSync(const SyncResult& sync) {
  switch (sync.outcome) {
    case SyncOutcome::kAnswered:
      return {ProbeResult::kAnswered, sync.attempts};
    case SyncOutcome::kTimedOut:
      return {ProbeResult::kNoAnswer, sync.attempts};
    case SyncOutcome::kWrongAnswer:
      return {ProbeResult::kWrongAnswer, sync.attempts};
    case SyncOutcome::kSendFailed:
      return {ProbeResult::kLinkFailed, sync.attempts};
    case SyncOutcome::kAborted:
      break;
  }
  return {ProbeResult::kAborted, sync.attempts};
}

bool SendMode(HidDevice* device, std::uint8_t mode) {
  BridgeReport output{};
  BridgeReport input{};
  output[1] = HID_CMD_MODE;
  output[2] = mode;
  return ExchangeReport(device, output, input) == 1;
}

}  // namespace

Probe ProbeSerialRobot() { return ProbeSerialRobot(DialogContext()); }
Probe ProbeHidRobot() { return ProbeHidRobot(DialogContext()); }

Probe ProbeSerialRobot(const WriteContext& write) {
  const LinkSessionScope link(SessionOf(write));
  const std::int32_t number = write.feedback->GetPortNumber();
  SerialHandle port;
  if (!OpenComPort(true, &port, number, nullptr)) return {ProbeResult::kNotOpened, 0};
  if (AbortRequested(write)) return {ProbeResult::kAborted, 0};
  if (!EnterBootMode(&port, number)) return {ProbeResult::kLinkFailed, 0};
  port.reset();
  if (!OpenComPort(false, &port, number, nullptr)) return {ProbeResult::kLinkFailed, 0};
  SerialDiscardInput(port.get());
  const Probe probe = FromSync(SynchroniseSerial(write, port.get()));
  // Back into normal operation whatever came of it, at the speed the
  // bridge takes the boot-exit strings at; the old firmware runs again.
  port.reset();
  if (OpenComPort(true, &port, number, nullptr)) LeaveBootMode(&port);
  return probe;
}

Probe ProbeHidRobot(const WriteContext& write) {
  const LinkSessionScope link(SessionOf(write));
  HidHandle device;
  if (!FindRobotHid(&device)) return {ProbeResult::kNotOpened, 0};
  if (AbortRequested(write)) return {ProbeResult::kAborted, 0};
  if (!SendMode(device.get(), 0)) return {ProbeResult::kLinkFailed, 0};
  PauseMs(MODE_NORMAL_PAUSE_MS);
  if (!SendMode(device.get(), 1)) return {ProbeResult::kLinkFailed, 0};
  ResetHidRing();
  PauseMs(MODE_BOOT_PAUSE_MS);
  const Probe probe = FromSync(SynchroniseHid(write, device.get()));
  SendMode(device.get(), 0);
  return probe;
}

}  // namespace kaviro
