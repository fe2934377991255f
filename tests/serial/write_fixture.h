// What the serial write tests share: a kernel and a firmware with the shapes
// that matter (a short last kernel chunk, blank blocks between written ones,
// a block that differs from blank in one byte, a block whose sum is 0), the
// texts and progress a whole write must show, and the robot on the other
// end of the cable (a rig: the in-process fake, or kaviro-sim on a
// pseudo-terminal).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "firmware_blocks.h"
#include "recording_feedback.h"

namespace kaviro::testing {

// The test kernel's payload: 0x412 bytes (sent as 0x04, 0x12; the last chunk
// holds 2 bytes), byte 18 is 0x20.
std::vector<std::uint8_t> KernelPayload();
// The standard firmware image: 0x11C0 bytes, padded to 0x1200 (36 blocks, 8 of them written).
std::vector<std::uint8_t> StandardFirmware();

// S-record text (S1 below 0x10000, S2 above) of the bytes at base; runs of
// 16 bytes that are all 0xFF are left out, except the last.
void WriteMotFile(const std::filesystem::path& path, std::uint32_t base,
                  const std::vector<std::uint8_t>& bytes);
// The serial kernel file in dir, with a stray record below 0xF780 that must
// never be sent; an empty payload gives a file with that record only.
void WriteKernelFile(const std::filesystem::path& dir, const std::vector<std::uint8_t>& payload);

// Status texts of a whole successful write, in order.
std::vector<std::string> ExpectedStatuses(std::int32_t kernelSize,
                                          const std::vector<std::uint8_t>& image);
// Progress operations of a whole successful write, in order (as "reset 20 1",
// "step", "zero").
std::vector<std::string> ExpectedProgress(std::int32_t kernelSize,
                                          const std::vector<std::uint8_t>& image, int syncAttempts,
                                          int eraseWaits);
std::vector<std::string> ProgressOf(const RecordingFeedback& feedback);

// What the robot recorded of one write.
struct RobotRecord {
  int bootResets = 0;
  int normalResets = 0;
  std::vector<int> controlBauds;
  std::size_t kernelPayloadSize = 0;
  std::uint32_t kernelPayloadFnv = 0;
  std::vector<std::uint32_t> blocksWritten;
  std::vector<std::uint32_t> blocksVerified;
  std::vector<std::uint8_t> flash;
};

// The robot at the other end of port 1.
class Rig {
 public:
  virtual ~Rig() = default;
  // Starts a robot with these kaviro-sim fault options.
  virtual void Start(const std::vector<std::string>& faults, std::uint32_t flashSize) = 0;
  // Refuses the n-th open from now (fake only; false where it cannot).
  virtual bool RefuseOpen(int n) = 0;
  // Every port the write opened has been closed again.
  virtual void ExpectPortsClosed() = 0;
  // Stops the robot; what it recorded.
  virtual RobotRecord Stop() = 0;
};
std::unique_ptr<Rig> MakeFakeRig();
// kaviro-sim on a pseudo-terminal where the system has them, else the fake.
std::unique_ptr<Rig> MakeLineRig();

// A clean job, a recording front end and a scratch directory with the
// kernel file in it, for every test; the rig is made by the test.
class SerialWriteTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Puts image into the job as the Write command does.
  void PutFirmware(const std::vector<std::uint8_t>& image);
  // Runs RunSerialWrite on a worker thread to its end.
  void RunWrite();
  // The end every write must reach: controls back once, busy 0, nothing held.
  void ExpectEndedCleanly();
  std::vector<std::string> Warnings() const { return feedback_.warnings(); }

  RecordingFeedback feedback_;
  std::filesystem::path dir_;
  std::unique_ptr<Rig> rig_;

 private:
  std::filesystem::path previousDirectory_;
};

}  // namespace kaviro::testing
