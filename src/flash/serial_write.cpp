// One whole write over a COM port: the boot stage at 9600 baud, the kernel
// stage at 19200, every answer checked and the first wrong or missing one
// ending the write. Each step either goes on (true) or has ended the write
// through the failure exit (false).
#include <algorithm>
#include <utility>

#include "flash/boot_sync.h"
#include "flash/flash.h"
#include "flash/write_core.h"
#include "job/job.h"
#include "link/serial.h"

namespace kaviro {

namespace {

constexpr int KERNEL_CHUNK = 16;
constexpr int BLOCK_WRITE_PIECE = 16;  // a block goes out as eight writes of this

// What the running write holds; every end passes it all to FailWrite or
// FinishWrite, so each block is released and the port closed exactly once.
class SerialWrite : WriteSteps {
 public:
  using WriteSteps::WriteSteps;
  void Run();

 private:
  // Ends the write through the failure exit with whatever is held now;
  // always false, so that a step can return it.
  bool Fail(const Message& message);
  bool Abort() { return Fail(Say(texts::kAborted)); }

  bool LoadKernel();
  bool OpenPort();
  bool Synchronise();
  bool Erase();
  bool SendKernelSize();
  bool SendKernel();
  bool TakeFirmware();
  bool ReopenAtKernelSpeed();
  bool WritePass();
  bool VerifyPass();
  bool LeaveBootMode();
  // Sends the command letter and the block address; false when an echo is
  // wrong or missing or a transfer fails.
  bool SendCommand(std::uint8_t command, std::uint32_t address);

  SerialHandle port_;
  KernelFile kernel_;
  PaddedFirmware copy_;  // from the end of the download on
};

bool SerialWrite::Fail(const Message& message) {
  // Before the kernel stage the firmware image still lies in the job; after
  // it the padded copy takes the kernel image's place.
  ImageBytes held = copy_.bytes ? std::move(copy_.bytes) : std::move(kernel_.image);
  FailWrite(write_, std::move(port_), std::move(held), message, std::move(Job().firmwareImage));
  return false;
}

bool SerialWrite::LoadKernel() {
  return LoadKernelFile(write_, SERIAL_KERNEL_FILE, &kernel_) ||
         Fail(Say(texts::kKernelUnreadable, SERIAL_KERNEL_FILE));
}

bool SerialWrite::OpenPort() {
  SetStatus(Say(texts::kOpeningRobot));
  if (!OpenComPort(true, &port_, GetPortNumber(), nullptr)) return Fail(Say(texts::kRobotNotFound));
  Job().device = port_.get();
  return true;
}

bool SerialWrite::Synchronise() {
  // The attempt number is shown once and not updated.
  SetStatus(Say(texts::kSyncAttempt, 1));
  ResetProgress(SYNC_PROGRESS_RANGE, 1);
  if (AbortRequested()) return Abort();
  EnterBootMode(&port_, GetPortNumber());
  port_.reset();
  // Not looked at: a port that did not open fails the first send below.
  OpenComPort(false, &port_, GetPortNumber(), nullptr);
  // Whatever came before this point belongs to an earlier conversation (an
  // answer to an aborted write, noise of the reset): none of it may pass
  // for the boot ROM's answer. See docs/ARCHITECTURE.md, deliberate behaviours.
  SerialDiscardInput(port_.get());
  switch (SynchroniseSerial(write_, port_.get()).outcome) {
    case SyncOutcome::kAnswered:
      return true;
    case SyncOutcome::kAborted:
      return Abort();
    case SyncOutcome::kTimedOut:
      return Fail(Say(texts::kTimedOut));
    case SyncOutcome::kWrongAnswer:
    case SyncOutcome::kSendFailed:
      break;
  }
  return Fail(Say(texts::kCommFailed));
}

bool SerialWrite::Erase() {
  SetStatus(Say(texts::kErasing));
  if (AbortRequested()) return Abort();
  SerialWriteByte(port_.get(), ERASE_REQUEST);
  ZeroProgress();
  for (int wait = 1;; ++wait) {
    if (AbortRequested()) return Abort();
    const std::uint8_t answer = SerialWaitByte(port_.get(), nullptr);
    StepProgress();
    // The last wait ends the write whatever it brought.
    if (wait == ERASE_WAITS) return Fail(Say(texts::kTimedOut));
    PauseMs(BOOT_PAUSE_MS);
    if (answer == BOOT_ACK) return true;
    if (answer != 0x00) return Fail(Say(texts::kCommFailed));
  }
}

bool SerialWrite::SendKernelSize() {
  SetStatus(Say(texts::kSendingKernelSize));
  // The echoes are read but not compared: see docs/ARCHITECTURE.md.
  for (const int byte : {kernel_.payload >> 8 & 0xFF, kernel_.payload & 0xFF}) {
    if (AbortRequested()) return Abort();
    SerialWriteByte(port_.get(), byte);
    SerialWaitByte(port_.get(), nullptr);
  }
  ResetProgress(kernel_.payload, KERNEL_CHUNK);
  return true;
}

bool SerialWrite::SendKernel() {
  const std::span<const std::uint8_t> payload = kernel_.Payload();
  for (std::size_t offset = 0; offset < payload.size(); offset += KERNEL_CHUNK) {
    if (AbortRequested()) return Abort();
    const std::span<const std::uint8_t> chunk =
        payload.subspan(offset, std::min<std::size_t>(KERNEL_CHUNK, payload.size() - offset));
    const auto address = static_cast<unsigned>(KERNEL_BASE + offset);
    SetStatus(Say(texts::kSendingKernel, static_cast<int>(offset), kernel_.payload));
    std::uint8_t echo[KERNEL_CHUNK] = {};
    const int count = static_cast<int>(chunk.size());
    if (SerialWriteBytes(port_.get(), chunk.data(), chunk.size()) != count) {
      return Fail(Say(texts::kCommFailed));
    }
    const int got = SerialReadBytes(port_.get(), echo, chunk.size());
    if (got < 0) return Fail(Say(texts::kCommFailed));
    for (int i = 0; i < got; ++i) {
      if (AbortRequested()) return Abort();
      if (echo[i] != chunk[static_cast<std::size_t>(i)]) {
        // The chunk's first address, not the differing byte's.
        SetStatus(Say(texts::kEchoMismatch, address, static_cast<unsigned>(chunk[i]),
                      static_cast<unsigned>(echo[i])));
        return Fail(Say(texts::kCommFailed));
      }
    }
    if (got < count) return Fail(Say(texts::kCommFailed));
    StepProgress();
  }
  if (AbortRequested()) return Abort();
  if (SerialWaitByte(port_.get(), nullptr) != BOOT_ACK) {
    return Fail(Say(texts::kKernelTransferFailed));
  }
  SetStatus(Say(texts::kKernelTransferred));
  return true;
}

bool SerialWrite::TakeFirmware() {
  return TakePaddedFirmware(write_, &kernel_, &copy_) || Fail(Say(texts::kFirmwareUnreadable));
}

bool SerialWrite::ReopenAtKernelSpeed() {
  port_.reset();
  if (!OpenComPort(true, &port_, GetPortNumber(), nullptr)) return Fail(Say(texts::kCommFailed));
  return true;
}

bool SerialWrite::SendCommand(std::uint8_t command, std::uint32_t address) {
  std::uint8_t echo = 0;
  if (SerialWriteBytes(port_.get(), &command, 1) != 1 ||
      SerialReadBytes(port_.get(), &echo, 1) != 1 || echo != command) {
    return false;
  }
  const std::array<std::uint8_t, 3> wire = BlockAddressBytes(address);
  std::uint8_t echoed[3] = {};
  return SerialWriteBytes(port_.get(), wire.data(), wire.size()) == 3 &&
         SerialReadBytes(port_.get(), echoed, 3) == 3 &&
         std::equal(wire.begin(), wire.end(), echoed);
}

bool SerialWrite::WritePass() {
  const std::int32_t length = copy_.length;
  return WalkBlocks(*write_.feedback, copy_, [&](std::uint32_t address) {
    if (AbortRequested()) return Abort();
    SetStatus(Say(texts::kWritingBlock, static_cast<int>(address), static_cast<int>(length)));
    if (!SendCommand(CMD_WRITE, address)) return Fail(Say(texts::kCommFailed));
    for (int piece = 0; piece < BLOCK_SIZE; piece += BLOCK_WRITE_PIECE) {
      if (SerialWriteBytes(port_.get(), copy_.bytes.get() + address + piece, BLOCK_WRITE_PIECE) !=
          BLOCK_WRITE_PIECE) {
        return Fail(Say(texts::kCommFailed));
      }
    }
    std::uint8_t answer = 0;
    const int got = SerialReadByte(port_.get(), &answer);
    if (got < 0) return Fail(Say(texts::kCommFailed));
    if (got > 0 && answer == WRITE_OK) return true;
    SetStatus(got == 0                 ? Say(texts::kNoAnswer)
              : answer == WRITE_FAILED ? Say(texts::kAnswerFailed)
                                       : Say(texts::kAnswerWrong));
    return Fail(Say(texts::kWriteFailedPadded, address));
  });
}

bool SerialWrite::VerifyPass() {
  const std::int32_t length = copy_.length;
  const std::span<const std::uint8_t> copy = copy_.View();
  return WalkBlocks(*write_.feedback, copy_, [&](std::uint32_t address) {
    if (AbortRequested()) return Abort();
    SetStatus(Say(texts::kVerifyingBlock, static_cast<int>(address), static_cast<int>(length)));
    if (!SendCommand(CMD_VERIFY, address)) return Fail(Say(texts::kCommFailed));
    std::uint8_t sum = 0;
    const int got = SerialReadByte(port_.get(), &sum);
    if (got < 0) return Fail(Say(texts::kCommFailed));
    if (got == 0 || sum != BlockSum(copy, address)) return Fail(Say(texts::kVerifyFailed));
    return true;
  });
}

bool SerialWrite::LeaveBootMode() {
  // The flag's last look: an abort after it lets the write finish, for the
  // flash has been written and verified (see docs/ARCHITECTURE.md).
  if (AbortRequested()) return Abort();
  kaviro::LeaveBootMode(&port_);
  port_.reset();
  SetStatus(Say(texts::kClosingRobot));
  return true;
}

void SerialWrite::Run() {
  BeginWrite(write_);
  if (!LoadKernel() || !OpenPort() || !Synchronise() || !Erase() || !SendKernelSize() ||
      !SendKernel() || !TakeFirmware() || !ReopenAtKernelSpeed() || !WritePass() || !VerifyPass() ||
      !LeaveBootMode()) {
    return;  // ended through the failure exit
  }
  FinishWrite(write_, std::move(copy_.bytes));
}

}  // namespace

unsigned RunSerialWrite(void* parameter) {
  SerialWrite(ContextOf(parameter)).Run();
  return 0;
}

}  // namespace kaviro
