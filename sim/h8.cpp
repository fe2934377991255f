/*
 * Simulates the H8's side of the writing protocol as a state machine that Receive drives one byte
 * at a time. In boot mode it counts sync zeros, erases the flash on request, takes a two-byte size
 * and echoes a kernel payload of that size. It then switches to kernel mode, where write and
 * verify commands, each with a three-byte address, program or sum 128-byte flash blocks. Every
 * answer is appended to the caller's vector, and Faults alter chosen answers. Erase and program
 * time builds up in busyMs_ until TakeBusyMs collects it.
 */
#include "sim/h8.h"

#include <algorithm>

namespace kaviro::sim::internal {
namespace {

constexpr std::uint32_t kBlockSize = 128;
constexpr int kZerosPerAttempt = 16;
constexpr std::uint8_t kSync = 0x00;
constexpr std::uint8_t kEraseRequest = 0x55;
constexpr std::uint8_t kAck = 0xAA;
constexpr std::uint8_t kWriteCommand = 'U';
constexpr std::uint8_t kVerifyCommand = 'W';
constexpr std::uint8_t kWriteOk = 0xAA;
constexpr std::uint8_t kWriteFailed = 0xFF;
constexpr char kHandshake[] = "abc";  // what the USB kernel waits for after the hand-over

// A negative fault value means the fault is off; any other value is taken as an address.
bool Is(long fault, std::uint32_t address) {
  return fault >= 0 && static_cast<std::uint32_t>(fault) == address;
}

}  // namespace

// E.g. 0x41 becomes 0xFF and 0xFF becomes 0xFE.
std::uint8_t Garble(std::uint8_t byte) {
  // Mostly framing errors read as all ones; a sent 0xFF still has to differ.
  return byte == 0xFF ? 0xFE : 0xFF;
}

H8::H8(const RobotConfig& config)
    : faults_(config.faults),
      eraseMs_(config.eraseMs),
      programMs_(config.programMs),
      flash_(config.flashSize, 0xFF) {
  // A longer initial image is cut to the flash size; a shorter one leaves the rest at 0xFF.
  std::copy_n(config.initialFlash.begin(),
              std::min<std::size_t>(config.initialFlash.size(), flash_.size()), flash_.begin());
}

int H8::ListeningBaud() const {
  switch (mode_) {
    case Mode::kNormal:
      return 0;
    case Mode::kKernel:
      return kKernelBaud;
    default:
      return kBootRomBaud;
  }
}

int H8::TakeBusyMs() {
  int ms = busyMs_;
  busyMs_ = 0;
  return ms;
}

void H8::ResetIntoBootMode() {
  mode_ = Mode::kSync;
  zeroRun_ = 0;
  payloadSize_ = 0;
  payload_.clear();
  // With no blocks written or verified, ExpectedBlock starts again from block 0.
  written_.clear();
  verified_.clear();
  badSumsGiven_ = 0;
}

void H8::ResetIntoNormal() { mode_ = Mode::kNormal; }

void H8::Receive(std::uint8_t byte, int baud, Link link, std::vector<std::uint8_t>* answers) {
  if (mode_ == Mode::kNormal) return;  // the user's firmware does not speak this protocol
  const bool wrongSpeed = baud != ListeningBaud();
  // A byte at the wrong speed still drives the state machine, as its garbled value.
  if (wrongSpeed) {
    ++garbled_;
    byte = Garble(byte);
  }
  const std::size_t first = answers->size();
  if (mode_ == Mode::kKernel) {
    Kernel(byte, answers);
  } else {
    BootRom(byte, link, answers);
  }
  // The answers go out at the H8's speed, which the far end is not set to either.
  if (wrongSpeed) {
    for (std::size_t i = first; i < answers->size(); ++i) (*answers)[i] = Garble((*answers)[i]);
  }
}

void H8::BootRom(std::uint8_t byte, Link link, std::vector<std::uint8_t>* answers) {
  switch (mode_) {
    case Mode::kSync: {
      if (byte != kSync) {
        zeroRun_ = 0;  // the bit-rate measurement starts again
        return;
      }
      ++zeroRun_;
      // An answer comes only on every 16th zero in a row, and attempt counts those; with sync-at
      // at 2, the first answer comes at the 32nd zero.
      if (zeroRun_ % kZerosPerAttempt != 0 || faults_.noSyncAnswer) return;
      const long attempt = zeroRun_ / kZerosPerAttempt;
      if (faults_.syncAnswerAttempt > 0 && attempt != faults_.syncAnswerAttempt) return;
      answers->push_back(faults_.wrongSyncAnswer >= 0 ? faults_.wrongSyncAnswer : kSync);
      mode_ = Mode::kEraseWait;
      return;
    }
    case Mode::kEraseWait:
      if (byte != kEraseRequest) return;  // late synchronisation bytes
      std::fill(flash_.begin(), flash_.end(), 0xFF);
      ++erases_;
      busyMs_ += eraseMs_;
      // eraseZeros extra 0x00 bytes come before the acknowledgement.
      answers->insert(answers->end(), faults_.eraseZeros, 0x00);
      answers->push_back(faults_.eraseAnswer >= 0 ? faults_.eraseAnswer : kAck);
      mode_ = Mode::kSizeHigh;
      return;
    case Mode::kSizeHigh:
      answers->push_back(byte);
      // The size is high byte first: 0x01 then 0x00 gives 256.
      payloadSize_ = std::uint32_t{byte} << 8;
      mode_ = Mode::kSizeLow;
      return;
    case Mode::kSizeLow:
      answers->push_back(byte);
      payloadSize_ |= byte;
      payload_.clear();
      mode_ = Mode::kDownload;
      // break rather than return, so a size of 0 reaches the check below and hands over at once.
      break;
    case Mode::kDownload: {
      const long index = static_cast<long>(payload_.size());
      payload_.push_back(byte);
      answers->push_back(index == faults_.kernelEchoIndex ? byte ^ 0x01 : byte);
      break;
    }
    default:
      return;
  }
  // Reached only from kSizeLow and kDownload, once the payload holds payloadSize_ bytes.
  if (payload_.size() < payloadSize_) return;
  answers->push_back(faults_.downloadAnswer >= 0 ? faults_.downloadAnswer : kAck);
  mode_ = Mode::kKernel;
  // Over HID the kernel first waits for the handshake, echoing each byte that matches; over serial
  // it goes straight to commands.
  step_ = link == Link::kHid ? KernelStep::kAbc : KernelStep::kCommand;
  abcSeen_ = 0;
}

void H8::Kernel(std::uint8_t byte, std::vector<std::uint8_t>* answers) {
  switch (step_) {
    case KernelStep::kAbc:
      if (byte == static_cast<std::uint8_t>(kHandshake[abcSeen_])) {
        answers->push_back(byte);
        if (++abcSeen_ == 3) step_ = KernelStep::kCommand;
      } else {
        // A mismatch restarts the handshake, but a byte equal to its first character counts as a
        // new start and is echoed.
        abcSeen_ = byte == static_cast<std::uint8_t>(kHandshake[0]) ? 1 : 0;
        if (abcSeen_ == 1) answers->push_back(byte);
      }
      return;
    case KernelStep::kCommand:
      Command(byte, answers);
      return;
    case KernelStep::kAddress:
      addressBytes_[addressCount_] = byte;
      if (++addressCount_ < 3) {
        answers->push_back(byte);
        return;
      }
      // The address is low byte first: 0x00, 0x12, 0x00 give 0x1200.
      address_ = addressBytes_[0] | addressBytes_[1] << 8 | std::uint32_t{addressBytes_[2]} << 16;
      answers->push_back(Is(faults_.badAddressEchoAddress, address_) ? byte ^ 0x01 : byte);
      AddressComplete(answers);
      return;
    case KernelStep::kData:
      data_.push_back(byte);
      // Data bytes get no echo; the single answer comes after the 128th.
      if (data_.size() < kBlockSize) return;
      step_ = KernelStep::kCommand;
      // Every write attempt is recorded, failed ones too, and ExpectedBlock works from this list.
      written_.push_back(address_);
      std::uint8_t answer;
      if (Is(faults_.writeFailAddress, address_)) {
        answer = kWriteFailed;
      } else {
        answer = ProgramBlock();
        busyMs_ += programMs_;
        // writeAnswer replaces the real result, even a failure. With noWriteAnswer, the block is
        // still programmed and its time counted; only the answer is withheld.
        if (Is(faults_.writeAnswerAddress, address_)) answer = faults_.writeAnswer;
        if (Is(faults_.noWriteAnswerAddress, address_)) return;
      }
      answers->push_back(answer);
      return;
  }
}

void H8::Command(std::uint8_t byte, std::vector<std::uint8_t>* answers) {
  // Any other byte is dropped without an echo.
  if (byte != kWriteCommand && byte != kVerifyCommand) return;  // not a command: ignored
  command_ = byte;
  // The address is not known yet, so this fault is keyed on the block the host should send next.
  answers->push_back(Is(faults_.badCommandEchoAddress, ExpectedBlock(byte)) ? byte ^ 0x01 : byte);
  addressCount_ = 0;
  step_ = KernelStep::kAddress;
}

void H8::AddressComplete(std::vector<std::uint8_t>* answers) {
  if (command_ == kWriteCommand) {
    data_.clear();
    step_ = KernelStep::kData;
    return;
  }
  step_ = KernelStep::kCommand;
  verified_.push_back(address_);
  if (Is(faults_.noVerifyAnswerAddress, address_)) return;
  // The sum of the block's 128 bytes wraps modulo 256. A bad sum adds 1, at most badSumTimes times
  // unless that is negative.
  std::uint8_t sum = FlashSum(address_);
  if (Is(faults_.badSumAddress, address_) &&
      (faults_.badSumTimes < 0 || badSumsGiven_ < faults_.badSumTimes)) {
    ++badSumsGiven_;
    ++sum;
  }
  answers->push_back(sum);
}

std::uint8_t H8::ProgramBlock() {
  // Rejects an unaligned block or one past the end: 0x80 is aligned, 0x81 is not.
  if (address_ % kBlockSize != 0 || address_ + kBlockSize > flash_.size()) return kWriteFailed;
  for (std::uint32_t i = 0; i < kBlockSize; ++i) {
    // NOR flash: programming clears bits; setting one needs an erase.
    if ((flash_[address_ + i] & data_[i]) != data_[i]) return kWriteFailed;
  }
  std::copy(data_.begin(), data_.end(), flash_.begin() + address_);
  return kWriteOk;
}

std::uint8_t H8::FlashSum(std::uint32_t address) const {
  std::uint8_t sum = 0;
  for (std::uint32_t i = 0; i < kBlockSize; ++i) {
    const std::uint32_t at = address + i;
    // Bytes past the end of flash count as 0xFF, as an erased block would.
    sum += at < flash_.size() ? flash_[at] : 0xFF;
  }
  return sum;
}

std::uint32_t H8::ExpectedBlock(std::uint8_t command) const {
  // The next write is expected right after the last block written, or at 0 when nothing has been
  // written.
  if (command == kWriteCommand) return written_.empty() ? 0 : written_.back() + kBlockSize;
  auto next = written_.begin();
  if (!verified_.empty()) {
    const std::uint32_t last = verified_.back();
    next =
        std::find_if(written_.begin(), written_.end(), [&](std::uint32_t a) { return a > last; });
  }
  // The next verify is the first written block above the last one verified, or the first one
  // written if none has been verified. When none is left, 0xFFFFFFFF is returned, which no fault
  // value up to 0x7FFFFFFF can equal.
  return next == written_.end() ? 0xFFFFFFFF : *next;
}

}  // namespace kaviro::sim::internal
