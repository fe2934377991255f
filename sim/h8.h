// Inside the virtual robot: the H8 microcontroller with its boot ROM, the
// kernel it runs after a download, and its NOR flash. Private to sim/.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/robot.h"

namespace kaviro::sim::internal {

// Which bridge a byte came through; the kernel started by a download through
// the USB bridge waits for "abc" before its first command.
enum class Link { kSerial, kHid };

// A byte sent at one speed and sampled at another: never the byte that was sent.
std::uint8_t Garble(std::uint8_t byte);

class H8 {
 public:
  explicit H8(const RobotConfig& config);

  // One byte on the H8's serial interface, sent at `baud`; the answers it
  // causes are appended to *answers (garbled when baud is not the speed the
  // H8 talks at). In normal operation the firmware ignores every byte.
  void Receive(std::uint8_t byte, int baud, Link link, std::vector<std::uint8_t>* answers);

  void ResetIntoBootMode();  // boot ROM from its start; the flash keeps its content
  void ResetIntoNormal();    // the user's firmware runs

  bool inBootMode() const { return mode_ != Mode::kNormal; }
  bool kernelRunning() const { return mode_ == Mode::kKernel; }
  // The speed the H8 listens at, 0 in normal operation.
  int ListeningBaud() const;

  const std::vector<std::uint8_t>& flash() const { return flash_; }
  const std::vector<std::uint8_t>& kernelPayload() const { return payload_; }
  const std::vector<std::uint32_t>& blocksWritten() const { return written_; }
  const std::vector<std::uint32_t>& blocksVerified() const { return verified_; }
  long garbledBytes() const { return garbled_; }
  long erases() const { return erases_; }
  int TakeBusyMs();

 private:
  enum class Mode { kNormal, kSync, kEraseWait, kSizeHigh, kSizeLow, kDownload, kKernel };
  enum class KernelStep { kAbc, kCommand, kAddress, kData };

  void BootRom(std::uint8_t byte, Link link, std::vector<std::uint8_t>* answers);
  void Kernel(std::uint8_t byte, std::vector<std::uint8_t>* answers);
  void Command(std::uint8_t byte, std::vector<std::uint8_t>* answers);
  void AddressComplete(std::vector<std::uint8_t>* answers);
  std::uint8_t ProgramBlock();  // WRITE_OK or WRITE_FAILED
  std::uint8_t FlashSum(std::uint32_t address) const;
  std::uint32_t ExpectedBlock(std::uint8_t command) const;

  Faults faults_;
  int eraseMs_, programMs_;
  std::vector<std::uint8_t> flash_;
  Mode mode_ = Mode::kNormal;
  long garbled_ = 0;
  long erases_ = 0;
  int busyMs_ = 0;

  // boot ROM
  long zeroRun_ = 0;
  std::uint32_t payloadSize_ = 0;
  std::vector<std::uint8_t> payload_;

  // kernel
  KernelStep step_ = KernelStep::kCommand;
  int abcSeen_ = 0;
  std::uint8_t command_ = 0;
  std::uint8_t addressBytes_[3] = {};
  int addressCount_ = 0;
  std::uint32_t address_ = 0;
  std::vector<std::uint8_t> data_;
  std::vector<std::uint32_t> written_, verified_;
  int badSumsGiven_ = 0;
};

}  // namespace kaviro::sim::internal
