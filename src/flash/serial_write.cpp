// One whole write over a COM port: the boot stage at 9600 baud, the kernel
// stage at 19200, every answer checked and the first wrong or missing one
// ending the write.
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "flash/boot_sync.h"
#include "flash/flash.h"
#include "job/job.h"
#include "link/serial.h"

namespace kaviro {

namespace {

constexpr int ERASE_WAITS = 22;  // the 22nd wait ends the write
constexpr int KERNEL_CHUNK = 16;
constexpr int BLOCK_WRITE_PIECE = 16;             // a block goes out as eight writes of this
constexpr std::int32_t KERNEL_SIZE_MAX = 0xFFFF;  // N travels as two bytes

// What the running write holds; every end passes it all to FailWrite or
// FinishWrite, so each block is released and the port closed exactly once.
class SerialWrite {
 public:
  unsigned Run();

 private:
  // Ends the write through FailWrite with everything held at this moment.
  unsigned Fail(const Message& message);
  unsigned Abort() { return Fail(Say(texts::kAborted)); }

  bool SyncAndErase(Message* failure);
  bool Download(Message* failure);
  // One pass over the padded copy: a blank block only steps the bar; every
  // other block shows status, gets command with its address, and then
  // answer(address) takes the kernel's answer. False at the first failure.
  template <typename Answer>
  bool Pass(const Text& status, std::uint8_t command, Message* failure, Answer answer);
  bool WritePass(Message* failure);
  bool VerifyPass(Message* failure);
  // Sends the command letter and the block address; false when an echo is
  // wrong or missing or a transfer fails.
  bool SendCommand(std::uint8_t command, std::uint32_t address);

  SerialHandle port_;
  ImageBytes kernel_;
  std::int32_t kernelLength_ = 0;
  PaddedFirmware copy_;  // from the end of the download on
};

unsigned SerialWrite::Fail(const Message& message) {
  // Before the kernel stage the firmware image still lies in the job; after
  // it the padded copy takes the kernel image's place.
  ImageBytes released = copy_.bytes ? std::move(copy_.bytes) : std::move(kernel_);
  FailWrite(std::move(port_), std::move(released), message, std::move(WriteJob.firmwareImage));
  return 0;
}

unsigned SerialWrite::Run() {
  BeginWrite();
  SetStatus(Say(texts::kLoadingKernel));

  std::error_code ignored;
  std::filesystem::current_path(KernelDirectory(), ignored);
  kernel_ = LoadMotImage(SERIAL_KERNEL_FILE, &kernelLength_);
  WriteJob.kernelImage = kernel_.get();
  // A kernel with no payload, or one too long for its two size bytes,
  // cannot be sent: better refused here than after the flash is erased.
  const std::int32_t payload = kernelLength_ - static_cast<std::int32_t>(KERNEL_BASE);
  if (!kernel_ || payload <= 0 || payload > KERNEL_SIZE_MAX) {
    return Fail(Say(texts::kKernelUnreadable, SERIAL_KERNEL_FILE));
  }

  SetStatus(Say(texts::kOpeningRobot));
  if (!OpenComPort(true, &port_, GetPortNumber(), nullptr)) {
    return Fail(Say(texts::kRobotNotFound));
  }
  WriteJob.device = port_.get();

  Message failure;
  if (!SyncAndErase(&failure) || !Download(&failure)) return Fail(failure);

  SetStatus(Say(texts::kKernelTransferred));
  kernel_.reset();
  WriteJob.kernelImage = nullptr;
  ImageBytes firmware = std::move(WriteJob.firmwareImage);
  if (!firmware) return Fail(Say(texts::kFirmwareUnreadable));
  copy_ = PadFirmware(firmware.get(), WriteJob.firmwareLength);
  firmware.reset();
  // Out of memory for the copy: the firmware cannot be written either.
  if (!copy_.bytes) return Fail(Say(texts::kFirmwareUnreadable));

  port_.reset();
  if (!OpenComPort(true, &port_, GetPortNumber(), nullptr)) return Fail(Say(texts::kCommFailed));

  if (!WritePass(&failure) || !VerifyPass(&failure)) return Fail(failure);

  if (AbortRequested()) return Abort();
  LeaveBootMode(&port_);
  port_.reset();
  SetStatus(Say(texts::kClosingRobot));
  FinishWrite(std::move(copy_.bytes));
  return 0;
}

bool SerialWrite::SyncAndErase(Message* failure) {
  *failure = Say(texts::kAborted);
  // The attempt number is shown once and not updated.
  SetStatus(Say(texts::kSyncAttempt, 1));
  ResetProgress(SYNC_PROGRESS_RANGE, 1);

  if (AbortRequested()) return false;
  EnterBootMode(&port_);
  port_.reset();
  // Not looked at: a port that did not open fails the first send below.
  OpenComPort(false, &port_, GetPortNumber(), nullptr);
  // Whatever came before this point belongs to an earlier conversation (an
  // answer to an aborted write, noise of the reset): none of it may pass
  // for the boot ROM's answer.
  SerialDiscardInput(port_.get());

  switch (SynchroniseSerial(port_.get()).outcome) {
    case SyncOutcome::kAnswered:
      break;
    case SyncOutcome::kAborted:
      return false;
    case SyncOutcome::kTimedOut:
      *failure = Say(texts::kTimedOut);
      return false;
    case SyncOutcome::kWrongAnswer:
    case SyncOutcome::kSendFailed:
      *failure = Say(texts::kCommFailed);
      return false;
  }

  SetStatus(Say(texts::kErasing));
  if (AbortRequested()) return false;
  SerialWriteByte(port_.get(), ERASE_REQUEST);
  ZeroProgress();
  for (int wait = 1;; ++wait) {
    if (AbortRequested()) {
      *failure = Say(texts::kAborted);
      return false;
    }
    const std::uint8_t answer = SerialWaitByte(port_.get(), nullptr);
    StepProgress();
    if (wait == ERASE_WAITS) {
      *failure = Say(texts::kTimedOut);
      return false;
    }
    PauseMs(BOOT_PAUSE_MS);
    if (answer == BOOT_ACK) return true;
    if (answer != 0x00) {
      *failure = Say(texts::kCommFailed);
      return false;
    }
  }
}

bool SerialWrite::Download(Message* failure) {
  *failure = Say(texts::kAborted);
  SetStatus(Say(texts::kSendingKernelSize));
  const std::int32_t size = kernelLength_ - static_cast<std::int32_t>(KERNEL_BASE);
  // The echoes of the size bytes are read but not compared.
  if (AbortRequested()) return false;
  SerialWriteByte(port_.get(), (size >> 8) & 0xFF);
  SerialWaitByte(port_.get(), nullptr);
  if (AbortRequested()) return false;
  SerialWriteByte(port_.get(), size & 0xFF);
  SerialWaitByte(port_.get(), nullptr);
  ResetProgress(size, KERNEL_CHUNK);

  for (std::int32_t a = KERNEL_BASE; a < kernelLength_; a += KERNEL_CHUNK) {
    if (AbortRequested()) return false;
    const int count = std::min(KERNEL_CHUNK, kernelLength_ - a);
    const std::uint8_t* chunk = kernel_.get() + a;
    SetStatus(
        Say(texts::kSendingKernel, static_cast<int>(a - KERNEL_BASE), static_cast<int>(size)));
    std::uint8_t echo[KERNEL_CHUNK] = {};
    if (SerialWriteBytes(port_.get(), chunk, static_cast<std::size_t>(count)) != count) {
      *failure = Say(texts::kCommFailed);
      return false;
    }
    const int got = SerialReadBytes(port_.get(), echo, static_cast<std::size_t>(count));
    if (got < 0) {
      *failure = Say(texts::kCommFailed);
      return false;
    }
    for (int i = 0; i < got; ++i) {
      if (AbortRequested()) {
        *failure = Say(texts::kAborted);
        return false;
      }
      if (echo[i] != chunk[i]) {
        // The chunk's first address, not the differing byte's.
        SetStatus(Say(texts::kEchoMismatch, static_cast<unsigned>(a),
                      static_cast<unsigned>(chunk[i]), static_cast<unsigned>(echo[i])));
        *failure = Say(texts::kCommFailed);
        return false;
      }
    }
    if (got < count) {
      *failure = Say(texts::kCommFailed);
      return false;
    }
    StepProgress();
  }

  if (AbortRequested()) {
    *failure = Say(texts::kAborted);
    return false;
  }
  if (SerialWaitByte(port_.get(), nullptr) != BOOT_ACK) {
    *failure = Say(texts::kKernelTransferFailed);
    return false;
  }
  return true;
}

bool SerialWrite::SendCommand(std::uint8_t command, std::uint32_t address) {
  std::uint8_t echo = 0;
  if (SerialWriteBytes(port_.get(), &command, 1) != 1 ||
      SerialReadBytes(port_.get(), &echo, 1) != 1 || echo != command) {
    return false;
  }
  const std::uint8_t wire[3] = {static_cast<std::uint8_t>(address),
                                static_cast<std::uint8_t>(address >> 8),
                                static_cast<std::uint8_t>(address >> 16)};
  std::uint8_t echoed[3] = {};
  return SerialWriteBytes(port_.get(), wire, 3) == 3 &&
         SerialReadBytes(port_.get(), echoed, 3) == 3 && std::equal(wire, wire + 3, echoed);
}

template <typename Answer>
bool SerialWrite::Pass(const Text& status, std::uint8_t command, Message* failure, Answer answer) {
  const std::int32_t length = copy_.length;
  ResetProgress(length / BLOCK_SIZE, 1);
  for (std::int32_t a = 0; a < length; a += BLOCK_SIZE) {
    const std::uint32_t address = static_cast<std::uint32_t>(a);
    if (IsBlankBlock(copy_.bytes.get(), address)) {
      StepProgress();
      continue;
    }
    if (AbortRequested()) {
      *failure = Say(texts::kAborted);
      return false;
    }
    SetStatus(Say(status, static_cast<int>(a), static_cast<int>(length)));
    *failure = Say(texts::kCommFailed);
    if (!SendCommand(command, address) || !answer(address)) return false;
    StepProgress();
  }
  return true;
}

bool SerialWrite::WritePass(Message* failure) {
  const std::uint8_t* copy = copy_.bytes.get();
  return Pass(texts::kWritingBlock, CMD_WRITE, failure, [&](std::uint32_t address) {
    for (int piece = 0; piece < BLOCK_SIZE; piece += BLOCK_WRITE_PIECE) {
      if (SerialWriteBytes(port_.get(), copy + address + piece, BLOCK_WRITE_PIECE) !=
          BLOCK_WRITE_PIECE) {
        return false;
      }
    }
    std::uint8_t answer = 0;
    const int got = SerialReadByte(port_.get(), &answer);
    if (got < 0) return false;
    if (got == 0 || answer != WRITE_OK) {
      SetStatus(got == 0                 ? Say(texts::kNoAnswer)
                : answer == WRITE_FAILED ? Say(texts::kAnswerFailed)
                                         : Say(texts::kAnswerWrong));
      *failure = Say(texts::kWriteFailedPadded, static_cast<unsigned>(address));
      return false;
    }
    return true;
  });
}

bool SerialWrite::VerifyPass(Message* failure) {
  const std::uint8_t* copy = copy_.bytes.get();
  return Pass(texts::kVerifyingBlock, CMD_VERIFY, failure, [&](std::uint32_t address) {
    std::uint8_t sum = 0;
    const int got = SerialReadByte(port_.get(), &sum);
    if (got < 0) return false;
    if (got == 0 || sum != BlockSum(copy, address)) {
      *failure = Say(texts::kVerifyFailed);
      return false;
    }
    return true;
  });
}

}  // namespace

unsigned RunSerialWrite(void*) {
  SerialWrite write;
  return write.Run();
}

}  // namespace kaviro
