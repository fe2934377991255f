// What the fault sweeps of both write procedures share: the faults, virtual
// time, a count of live heap arrays (every image a write holds is one), a
// scratch directory with both kernel files, the reference firmware, and the
// checks every end of a write must pass.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "job/job.h"
#include "recording_feedback.h"

namespace kaviro::testing {

enum class Fault {
  kClean,      // nothing goes wrong
  kNoAnswer,   // this exchange brings no answer; the link stays
  kWrongByte,  // the robot's byte with this index arrives xor 0x01
  kLinkLost,   // this exchange and every later one fail; the port does not open again
  kAbort,      // the user presses Abort just before this exchange
};
const char* FaultName(Fault fault);

// Where a fault strikes: the index of an exchange, or for kWrongByte of a
// byte from the robot, counted from 0 in the order they come.
struct FaultPlan {
  Fault fault = Fault::kClean;
  long index = -1;
};

// Heap arrays (new[]) alive now; images, padded copies and read buffers
// are all arrays, so a write that releases everything leaves this as it was.
long LiveArrays();

// The reference write: a small kernel payload (serial chunks 16, 16, 8;
// HID chunks 32, 8) and a firmware of five blocks, three of them written.
std::vector<std::uint8_t> SweepKernelPayload();
std::vector<std::uint8_t> SweepFirmware();
std::vector<std::uint32_t> NonBlankBlocks(const std::vector<std::uint8_t>& image);
// The firmware as the write pads it (whole blocks, one more blank block).
std::vector<std::uint8_t> PaddedImage(const std::vector<std::uint8_t>& image);

// The step of a write that a status text announces, with the number it
// carries (the chunk's offset or the block's address; 0 when none).
enum class Phase {
  kOther,
  kOpening,
  kResetting,  // HID: into boot mode
  kSync,
  kErasing,
  kSize,
  kChunk,
  kTransferred,
  kStarting,  // HID: the greeting after the hand-over
  kWriteBlock,
  kVerifyBlock,
  kLeaving,  // HID: out of boot mode
};
struct StatusPhase {
  Phase phase = Phase::kOther;
  std::uint32_t number = 0;
};
StatusPhase PhaseOf(const std::string& status);

// S1 records, 16 data bytes each, from base on.
void WriteMot(const std::filesystem::path& path, std::uint32_t base,
              const std::vector<std::uint8_t>& bytes);

// How a write must end.
struct Expected {
  enum class Kind { kSuccess, kFailure, kAborted } kind = Kind::kSuccess;
  std::string warning;  // kFailure: the one warning
  std::string status;   // kFailure: the status line at the end ("" when any)
  std::string note;     // a status text that must have been shown ("" when none)
};
Expected Succeeds();
Expected Fails(const Message& warning, std::string status = {}, std::string note = {});
Expected IsAborted();

// A clean job and recording front end, virtual time, and a scratch
// directory holding both kernel files, for every sweep.
class SweepTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Hands the firmware to the job as the Write command does.
  void PutFirmware(const std::vector<std::uint8_t>& image);
  // Runs body (a write procedure) on a worker thread, as the front ends do.
  void RunOnWorker(unsigned (*body)(void*));

  // Every check of one write's end: it ended once, with the expected
  // message, released and closed everything, and showed the success text
  // only with the flash holding the firmware. Returns false when any failed.
  // An Abort press shows its own warning first.
  bool CheckEnd(const Expected& expected, Fault fault, long arraysBefore, int opens, int closes,
                const std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& image);

  RecordingFeedback feedback_;
  std::filesystem::path dir_;
  long cases_ = 0;

 private:
  std::filesystem::path previousDirectory_;
};

// Text of a status or warning, Japanese as the dialog shows it.
inline std::string Ja(const Message& message) { return message.ja; }

}  // namespace kaviro::testing
