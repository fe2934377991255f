// The USB HID write procedure: one whole write through the robot's USB
// bridge, from loading the kernel to resetting the H8 back into normal
// operation. Every byte for the H8 goes out in a send report; every byte
// from it is collected with HidReceive.
#include <algorithm>
#include <utility>

#include "flash/boot_sync.h"
#include "flash/flash.h"
#include "flash/write_core.h"
#include "job/job.h"
#include "link/hid.h"

namespace kaviro {

namespace {

// Pauses around the bridge's mode commands and the kernel hand-over.
constexpr int MODE_NORMAL_PAUSE_MS = 100;
constexpr int MODE_BOOT_PAUSE_MS = 200;
constexpr int KERNEL_CHUNK = 32;
constexpr int BLOCK_CHUNK = 32;
constexpr int PATIENCE = 100;            // polls
constexpr int WRITE_PATIENCE = 500;      // the kernel programs a block before it answers
constexpr int HID_VERIFY_ATTEMPTS = 10;  // a block whose sum never matches gives up here
constexpr std::uint8_t HANDOVER_GREETING[] = {0x61, 0x62, 0x63};  // "abc", for the HID kernel

// Each step either goes on (true) or has ended the write through the
// failure exit (false), so that Run reads as the list of the steps.
class HidWrite : WriteSteps {
 public:
  using WriteSteps::WriteSteps;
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

  KernelFile kernel_;
  HidHandle handle_;
  PaddedFirmware copy_;
  BridgeReport output_{};
  BridgeReport input_{};
  std::uint32_t got_ = 0;
};

bool HidWrite::Fail(const Message& message) {
  // Before the kernel stage the kernel image is held; afterwards the padded
  // copy takes its place. The firmware image is the job's until taken over.
  ImageBytes held = kernel_.image ? std::move(kernel_.image) : std::move(copy_.bytes);
  FailWrite(write_, std::move(handle_), std::move(held), message, std::move(Job().firmwareImage));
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
  return LoadKernelFile(write_, HID_KERNEL_FILE, &kernel_) ||
         Fail(Say(texts::kKernelUnreadable, HID_KERNEL_FILE));
}

bool HidWrite::OpenBridge() {
  SetStatus(Say(texts::kOpeningRobot));
  if (!FindRobotHid(&handle_)) {
    return Fail(Say(texts::kRobotNotFound));
  }
  Job().device = handle_.get();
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
  // one byte late, so this and every further write would fail. See
  // docs/ARCHITECTURE.md, deliberate behaviours.
  ResetHidRing();
  PauseMs(MODE_BOOT_PAUSE_MS);
  return true;
}

bool HidWrite::Synchronise() {
  SetStatus(Say(texts::kSyncing));
  ResetProgress(SYNC_PROGRESS_RANGE, 1);
  switch (SynchroniseHid(write_, handle_.get()).outcome) {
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
    if (received == ERASE_WAITS) return Fail(Say(texts::kTimedOut));
    if (input_[0] == BOOT_ACK) return true;
  }
}

bool HidWrite::SendKernelSize() {
  SetStatus(Say(texts::kSendingKernelSize));
  // The echoes are waited for, not compared.
  for (const int byte : {kernel_.payload >> 8, kernel_.payload & 0xFF}) {
    if (!SendByte(static_cast<std::uint8_t>(byte))) return Fail(Say(texts::kCommFailed));
    if (!Receive(1, PATIENCE)) return Fail(Say(texts::kTimedOut));
    PauseMs(HID_PAUSE_MS);
  }
  return true;
}

bool HidWrite::SendKernel() {
  const std::span<const std::uint8_t> payload = kernel_.Payload();
  ResetProgress(kernel_.payload, KERNEL_CHUNK);
  std::int32_t mismatches = 0;
  for (std::size_t offset = 0; offset < payload.size(); offset += KERNEL_CHUNK) {
    const std::span<const std::uint8_t> chunk =
        payload.subspan(offset, std::min<std::size_t>(KERNEL_CHUNK, payload.size() - offset));
    const int size = static_cast<int>(chunk.size());
    const auto address = static_cast<unsigned>(KERNEL_BASE + offset);
    SetStatus(Say(texts::kSendingKernel, static_cast<int>(offset), kernel_.payload));
    // A failed send does not end the write here: the echo that then does
    // not arrive does.
    if (AbortRequested()) return Fail(Say(texts::kCommFailed));
    output_.fill(0);
    output_[1] = HID_CMD_SEND;
    output_[2] = static_cast<std::uint8_t>(size);
    std::copy(chunk.begin(), chunk.end(), output_.begin() + 3);
    ExchangeReport(handle_.get(), output_, input_);
    if (!Receive(size, PATIENCE)) return Fail(Say(texts::kEchoMissing, address));
    // Differing echoes are counted and shown, not fatal: see docs/ARCHITECTURE.md.
    for (int i = 0; i < size; ++i) {
      const unsigned sent = chunk[static_cast<std::size_t>(i)];
      const unsigned echoed = input_[static_cast<std::size_t>(i)];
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
  return TakePaddedFirmware(write_, &kernel_, &copy_) || Fail(Say(texts::kFirmwareUnreadable));
}

bool HidWrite::WritePass() {
  const std::int32_t length = copy_.length;
  return WalkBlocks(*write_.feedback, copy_, [&](std::uint32_t address) {
    SetStatus(Say(texts::kWritingBlock, static_cast<int>(address), static_cast<int>(length)));
    const std::array<std::uint8_t, 3> where = BlockAddressBytes(address);
    // The echoes are waited for, not compared.
    if (!SendByte(CMD_WRITE)) return Fail(Say(texts::kCommFailed));
    if (!Receive(1, PATIENCE)) return Fail(Say(texts::kWriteFailedZeros, address));
    if (!SendBytes(where.data(), 3)) return Fail(Say(texts::kCommFailed));
    if (!Receive(3, PATIENCE)) return Fail(Say(texts::kWriteFailedZeros, address));
    for (int part = 0; part < BLOCK_SIZE; part += BLOCK_CHUNK) {
      if (!SendBytes(copy_.bytes.get() + address + part, BLOCK_CHUNK)) {
        return Fail(Say(texts::kCommFailed));
      }
    }
    input_.fill(0);
    if (!Receive(1, WRITE_PATIENCE) || got_ == 0 || input_[0] != WRITE_OK) {
      return Fail(Say(texts::kWriteFailedPadded, address));
    }
    return true;
  });
}

bool HidWrite::VerifyBlock(std::uint32_t address) {
  const std::array<std::uint8_t, 3> where = BlockAddressBytes(address);
  const std::uint8_t sum = BlockSum(copy_.View(), address);
  for (int attempt = 1; attempt <= HID_VERIFY_ATTEMPTS; ++attempt) {
    SetStatus(Say(texts::kVerifyingBlock, static_cast<int>(address), copy_.length));
    ResetHidRing();
    if (!SendByte(CMD_VERIFY)) return Fail(Say(texts::kCommFailed));
    do {  // bytes before the command's echo are passed over
      if (!Receive(1, PATIENCE)) return Fail(Say(texts::kVerifyFailed));
    } while (input_[0] != CMD_VERIFY);
    if (!SendBytes(where.data(), 3)) return Fail(Say(texts::kCommFailed));
    if (!Receive(3, PATIENCE)) return Fail(Say(texts::kVerifyFailed));
    if (!std::equal(where.begin(), where.end(), input_.begin())) {
      ResetHidRing();
      continue;
    }
    if (!Receive(1, PATIENCE)) return Fail(Say(texts::kVerifyFailed));
    if (input_[0] == sum) return true;
  }
  // Bounded where an unbounded retry would hang: see docs/ARCHITECTURE.md.
  return Fail(Say(texts::kVerifyFailed));
}

bool HidWrite::VerifyPass() {
  return WalkBlocks(*write_.feedback, copy_,
                    [&](std::uint32_t address) { return VerifyBlock(address); });
}

bool HidWrite::LeaveBootMode() {
  SetStatus(Say(texts::kTransferFinished));
  SetStatus(Say(texts::kLeavingBoot));
  if (!Send(HID_CMD_MODE, 0)) return Fail(Say(texts::kCommFailed));
  SetStatus(Say(texts::kClosingRobot));
  return true;
}

void HidWrite::Run() {
  BeginWrite(write_);
  if (!LoadKernel() || !OpenBridge() || !ResetIntoBootMode() || !Synchronise() || !Erase() ||
      !SendKernelSize() || !SendKernel() || !HandOver() || !TakeFirmware() || !WritePass() ||
      !VerifyPass() || !LeaveBootMode()) {
    return;  // ended through the failure exit
  }
  handle_.reset();
  FinishWrite(write_, std::move(copy_.bytes));
}

}  // namespace

unsigned RunHidWrite(void* parameter) {
  HidWrite(ContextOf(parameter)).Run();
  return 0;
}

}  // namespace kaviro
