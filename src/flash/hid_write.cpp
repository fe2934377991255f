// The USB HID write procedure: one whole write through the robot's USB
// bridge, from loading the kernel to resetting the H8 back into normal
// operation. Every byte for the H8 goes out in a send report; every byte
// from it is collected with HidReceive.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "flash/boot_sync.h"
#include "flash/flash.h"
#include "job/job.h"
#include "link/hid.h"

namespace kaviro {

namespace {

// Pauses around the bridge's mode commands and the kernel hand-over.
constexpr int MODE_NORMAL_PAUSE_MS = 100;
constexpr int MODE_BOOT_PAUSE_MS = 200;
constexpr int ERASE_WAIT_BYTES = 22;  // likewise the 22nd byte of the erase wait
constexpr int KERNEL_CHUNK = 32;
constexpr int BLOCK_CHUNK = 32;
constexpr int PATIENCE = 100;            // polls
constexpr int WRITE_PATIENCE = 500;      // the kernel programs a block before it answers
constexpr int HID_VERIFY_ATTEMPTS = 10;  // a block whose sum never matches gives up here
constexpr std::int32_t KERNEL_PAYLOAD_MAX = 0xFFFF;               // the size travels in two bytes
constexpr std::uint8_t HANDOVER_GREETING[] = {0x61, 0x62, 0x63};  // "abc", for the HID kernel

class HidWrite {
 public:
  void Run();

 private:
  // Ends the write through the failure exit with whatever is held now;
  // always false, so that a step can return it.
  bool Fail(const Message& message);

  // Sends one command; false when aborted or the exchange failed.
  bool Send(std::uint8_t command, std::uint8_t parameter, const std::uint8_t* data = nullptr,
            int size = 0);
  bool SendBytes(const std::uint8_t* data, int size) {
    return Send(HID_CMD_SEND, static_cast<std::uint8_t>(size), data, size);
  }
  bool SendByte(std::uint8_t byte) { return SendBytes(&byte, 1); }
  // Collects n bytes into the start of the input report; false when
  // aborted, an exchange failed or the patience ran out.
  bool Receive(int n, int patience);

  bool LoadKernel();
  bool OpenBridge();
  bool ResetIntoBootMode();
  bool Synchronise();
  bool Erase();
  bool SendKernelSize();
  bool SendKernel();
  bool HandOver();
  bool TakeFirmware();
  bool WritePass();
  bool VerifyPass();
  bool VerifyBlock(std::uint32_t address);
  bool LeaveBootMode();

  ImageBytes kernel_;
  std::int32_t kernelSize_ = 0;
  HidHandle handle_;
  ImageBytes copy_;  // the padded firmware copy
  std::int32_t copyLength_ = 0;
  BridgeReport output_{};
  BridgeReport input_{};
  std::uint32_t got_ = 0;
};

bool HidWrite::Fail(const Message& message) {
  // Before the kernel stage the kernel image is held; afterwards the padded
  // copy takes its place. The firmware image is the job's until taken over.
  ImageBytes held = kernel_ ? std::move(kernel_) : std::move(copy_);
  FailWrite(std::move(handle_), std::move(held), message, std::move(WriteJob.firmwareImage));
  return false;
}

bool HidWrite::Send(std::uint8_t command, std::uint8_t parameter, const std::uint8_t* data,
                    int size) {
  if (AbortRequested()) return false;
  output_.fill(0);
  output_[1] = command;
  output_[2] = parameter;
  if (size > 0) std::copy(data, data + size, output_.begin() + 3);
  return ExchangeReport(handle_.get(), output_, input_) == 1;
}

bool HidWrite::Receive(int n, int patience) {
  if (AbortRequested()) return false;
  return HidReceive(&got_, handle_.get(), input_.data(), n, patience) == 1;
}

bool HidWrite::LoadKernel() {
  SetStatus(Say(texts::kLoadingKernel));
  std::error_code ignored;  // a directory that cannot be entered shows as a missing kernel
  std::filesystem::current_path(KernelDirectory(), ignored);
  std::int32_t length = 0;
  kernel_ = LoadMotImage(HID_KERNEL_FILE, &length);
  WriteJob.kernelImage = kernel_.get();
  kernelSize_ = length - static_cast<std::int32_t>(KERNEL_BASE);
  // A kernel without payload, or too long for its two size bytes, cannot be sent.
  if (!kernel_ || kernelSize_ <= 0 || kernelSize_ > KERNEL_PAYLOAD_MAX) {
    return Fail(Say(texts::kKernelUnreadable, HID_KERNEL_FILE));
  }
  return true;
}

bool HidWrite::OpenBridge() {
  SetStatus(Say(texts::kOpeningRobot));
  if (!FindRobotHid(&handle_)) {
    return Fail(Say(texts::kRobotNotFound));
  }
  WriteJob.device = handle_.get();
  return true;
}

bool HidWrite::ResetIntoBootMode() {
  SetStatus(Say(texts::kResettingToBoot));
  if (!Send(HID_CMD_MODE, 0)) return Fail(Say(texts::kCommFailed));
  PauseMs(MODE_NORMAL_PAUSE_MS);
  if (!Send(HID_CMD_MODE, 1)) return Fail(Say(texts::kCommFailed));
  // The reset starts a new conversation and empties the bridge's store.
  // Bytes an ended write left in the ring would otherwise come first: a
  // stale 0xAA passes for the erase acknowledge and every later answer is
  // one byte late, so this and every further write would fail.
  ResetHidRing();
  PauseMs(MODE_BOOT_PAUSE_MS);
  return true;
}

bool HidWrite::Synchronise() {
  SetStatus(Say(texts::kSyncing));
  ResetProgress(SYNC_PROGRESS_RANGE, 1);
  switch (SynchroniseHid(handle_.get()).outcome) {
    case SyncOutcome::kAnswered:
      return true;
    case SyncOutcome::kTimedOut:
      return Fail(Say(texts::kTimedOut));
    default:  // a failed exchange; an abort shows nothing whatever the text
      return Fail(Say(texts::kCommFailed));
  }
}

bool HidWrite::Erase() {
  ResetProgress(SYNC_PROGRESS_RANGE, 1);
  SetStatus(Say(texts::kErasing));
  if (!SendByte(ERASE_REQUEST)) return Fail(Say(texts::kCommFailed));
  for (int received = 1;; ++received) {
    PauseMs(HID_PAUSE_MS);
    if (!Receive(1, PATIENCE)) return Fail(Say(texts::kTimedOut));
    StepProgress();
    if (received == ERASE_WAIT_BYTES) return Fail(Say(texts::kTimedOut));
    if (input_[0] == BOOT_ACK) return true;
  }
}

bool HidWrite::SendKernelSize() {
  SetStatus(Say(texts::kSendingKernelSize));
  // The echoes are waited for, not compared.
  for (const int byte : {kernelSize_ >> 8, kernelSize_ & 0xFF}) {
    if (!SendByte(static_cast<std::uint8_t>(byte))) return Fail(Say(texts::kCommFailed));
    if (!Receive(1, PATIENCE)) return Fail(Say(texts::kTimedOut));
    PauseMs(HID_PAUSE_MS);
  }
  return true;
}

bool HidWrite::SendKernel() {
  ResetProgress(kernelSize_, KERNEL_CHUNK);
  const std::uint8_t* payload = kernel_.get() + KERNEL_BASE;
  std::int32_t mismatches = 0;
  for (std::int32_t offset = 0; offset < kernelSize_; offset += KERNEL_CHUNK) {
    const int size = std::min<std::int32_t>(KERNEL_CHUNK, kernelSize_ - offset);
    const unsigned address = KERNEL_BASE + static_cast<unsigned>(offset);
    SetStatus(Say(texts::kSendingKernel, offset, kernelSize_));
    // A failed send does not end the write here: the echo that then does
    // not arrive does.
    if (AbortRequested()) return Fail(Say(texts::kCommFailed));
    output_.fill(0);
    output_[1] = HID_CMD_SEND;
    output_[2] = static_cast<std::uint8_t>(size);
    std::copy(payload + offset, payload + offset + size, output_.begin() + 3);
    ExchangeReport(handle_.get(), output_, input_);
    if (!Receive(size, PATIENCE)) return Fail(Say(texts::kEchoMissing, address));
    for (int i = 0; i < size; ++i) {
      const unsigned sent = payload[offset + i];
      const unsigned echoed = input_[i];
      if (sent != echoed) {
        ++mismatches;
        SetStatus(Say(texts::kEchoMismatch, address, sent, echoed));
      }
    }
    PauseMs(HID_PAUSE_MS);
    StepProgress();
  }
  if (mismatches != 0) SetStatus(Say(texts::kEchoMismatchCount, mismatches));
  // The boot ROM's acknowledge; its value is not examined.
  if (!Receive(1, PATIENCE)) return Fail(Say(texts::kKernelTransferFailed));
  SetStatus(Say(texts::kKernelTransferred));
  return true;
}

bool HidWrite::HandOver() {
  if (!Send(HID_CMD_HANDOVER, 0)) return Fail(Say(texts::kCommFailed));
  PauseMs(HID_PAUSE_MS);
  PauseMs(HID_PAUSE_MS);
  SetStatus(Say(texts::kStartingTransfer));
  PauseMs(HID_PAUSE_MS);
  if (!SendBytes(HANDOVER_GREETING, sizeof HANDOVER_GREETING)) {
    return Fail(Say(texts::kCommFailed));
  }
  for (int i = 0; i < 3; ++i) PauseMs(HID_PAUSE_MS);
  // The kernel's reply to the greeting is read and dropped, outside the ring.
  if (!Send(HID_CMD_READ, 0)) return Fail(Say(texts::kCommFailed));
  return true;
}

bool HidWrite::TakeFirmware() {
  kernel_.reset();
  WriteJob.kernelImage = nullptr;
  ImageBytes firmware = std::move(WriteJob.firmwareImage);
  const std::int32_t length = WriteJob.firmwareLength;
  if (!firmware) return Fail(Say(texts::kFirmwareUnreadable));
  PaddedFirmware padded = PadFirmware(firmware.get(), length);
  firmware.reset();
  // Out of memory for the copy: the firmware cannot be read into blocks.
  if (!padded.bytes) return Fail(Say(texts::kFirmwareUnreadable));
  copy_ = std::move(padded.bytes);
  copyLength_ = padded.length;
  return true;
}

bool HidWrite::WritePass() {
  ResetProgress(copyLength_ / BLOCK_SIZE, 1);
  for (std::int32_t a = 0; a < copyLength_; a += BLOCK_SIZE) {
    const auto address = static_cast<std::uint32_t>(a);
    if (IsBlankBlock(copy_.get(), address)) {
      StepProgress();
      continue;
    }
    SetStatus(Say(texts::kWritingBlock, a, copyLength_));
    const std::uint8_t where[3] = {static_cast<std::uint8_t>(address),
                                   static_cast<std::uint8_t>(address >> 8),
                                   static_cast<std::uint8_t>(address >> 16)};
    // The echoes are waited for, not compared.
    if (!SendByte(CMD_WRITE)) return Fail(Say(texts::kCommFailed));
    if (!Receive(1, PATIENCE)) return Fail(Say(texts::kWriteFailedZeros, address));
    if (!SendBytes(where, 3)) return Fail(Say(texts::kCommFailed));
    if (!Receive(3, PATIENCE)) return Fail(Say(texts::kWriteFailedZeros, address));
    for (int part = 0; part < BLOCK_SIZE; part += BLOCK_CHUNK) {
      if (!SendBytes(copy_.get() + a + part, BLOCK_CHUNK)) {
        return Fail(Say(texts::kCommFailed));
      }
    }
    input_.fill(0);
    if (!Receive(1, WRITE_PATIENCE) || got_ == 0 || input_[0] != WRITE_OK) {
      return Fail(Say(texts::kWriteFailedPadded, address));
    }
    StepProgress();
  }
  return true;
}

bool HidWrite::VerifyBlock(std::uint32_t address) {
  const std::uint8_t where[3] = {static_cast<std::uint8_t>(address),
                                 static_cast<std::uint8_t>(address >> 8),
                                 static_cast<std::uint8_t>(address >> 16)};
  const std::uint8_t sum = BlockSum(copy_.get(), address);
  for (int attempt = 1; attempt <= HID_VERIFY_ATTEMPTS; ++attempt) {
    SetStatus(Say(texts::kVerifyingBlock, static_cast<int>(address), copyLength_));
    ResetHidRing();
    if (!SendByte(CMD_VERIFY)) return Fail(Say(texts::kCommFailed));
    do {  // bytes before the command's echo are passed over
      if (!Receive(1, PATIENCE)) return Fail(Say(texts::kVerifyFailed));
    } while (input_[0] != CMD_VERIFY);
    if (!SendBytes(where, 3)) return Fail(Say(texts::kCommFailed));
    if (!Receive(3, PATIENCE)) return Fail(Say(texts::kVerifyFailed));
    if (!std::equal(where, where + 3, input_.begin())) {
      ResetHidRing();
      continue;
    }
    if (!Receive(1, PATIENCE)) return Fail(Say(texts::kVerifyFailed));
    if (input_[0] == sum) return true;
  }
  return Fail(Say(texts::kVerifyFailed));
}

bool HidWrite::VerifyPass() {
  ResetProgress(copyLength_ / BLOCK_SIZE, 1);
  for (std::int32_t a = 0; a < copyLength_; a += BLOCK_SIZE) {
    const auto address = static_cast<std::uint32_t>(a);
    if (!IsBlankBlock(copy_.get(), address) && !VerifyBlock(address)) return false;
    StepProgress();
  }
  return true;
}

bool HidWrite::LeaveBootMode() {
  SetStatus(Say(texts::kTransferFinished));
  SetStatus(Say(texts::kLeavingBoot));
  if (!Send(HID_CMD_MODE, 0)) return Fail(Say(texts::kCommFailed));
  SetStatus(Say(texts::kClosingRobot));
  return true;
}

void HidWrite::Run() {
  BeginWrite();
  if (!LoadKernel() || !OpenBridge() || !ResetIntoBootMode() || !Synchronise() || !Erase() ||
      !SendKernelSize() || !SendKernel() || !HandOver() || !TakeFirmware() || !WritePass() ||
      !VerifyPass() || !LeaveBootMode()) {
    return;  // ended through the failure exit
  }
  handle_.reset();
  FinishWrite(std::move(copy_));
}

}  // namespace

unsigned RunHidWrite(void* /*parameter*/) {
  HidWrite write;
  write.Run();
  return 0;
}

}  // namespace kaviro
