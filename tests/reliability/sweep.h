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

#include "firmware_blocks.h"
#include "job/job.h"
#include "recording_feedback.h"
#include "sim/robot.h"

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

// What both faulty links share: the robot behind them, the one planned
// fault, the bytes the robot sent, and how often the device was opened and
// closed. The links call Strike for every step they record and FromRobot
// for every byte the robot sends.
class FaultyLink {
 public:
  FaultyLink(sim::Robot* robot, RecordingFeedback* feedback, FaultPlan plan)
      : robot_(robot), feedback_(feedback), plan_(plan) {}
  FaultyLink(const FaultyLink&) = delete;
  FaultyLink& operator=(const FaultyLink&) = delete;

  const std::vector<std::uint8_t>& robotBytes() const { return robotBytes_; }
  int opens() const { return opens_; }
  int closes() const { return closes_; }

 protected:
  // Applies the plan to the step with this index; false once the link is lost.
  bool Strike(long index) {
    if (plan_.index == index && plan_.fault == Fault::kLinkLost) lost_ = true;
    if (plan_.index == index && plan_.fault == Fault::kAbort) AbortWrite();
    return !lost_;
  }

  std::uint8_t FromRobot(std::uint8_t byte) {
    const long index = static_cast<long>(robotBytes_.size());
    robotBytes_.push_back(byte);
    return plan_.fault == Fault::kWrongByte && plan_.index == index ? byte ^ 0x01 : byte;
  }

  sim::Robot* robot_;
  RecordingFeedback* feedback_;
  FaultPlan plan_;
  std::vector<std::uint8_t> robotBytes_;
  bool lost_ = false;
  int opens_ = 0;
  int closes_ = 0;
};

// Heap arrays (new[]) alive now; images, padded copies and read buffers
// are all arrays, so a write that releases everything leaves this as it was.
long LiveArrays();

// The reference write: a small kernel payload (serial chunks 16, 16, 8;
// HID chunks 32, 8) and a firmware of five blocks, three of them written.
std::vector<std::uint8_t> SweepKernelPayload();
std::vector<std::uint8_t> SweepFirmware();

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

  // One write with plan through a fresh Link (FaultyCable or FaultyBridge)
  // to a fresh robot, checked against expected and handed to keep for its
  // record; then a clean write on the same robot, which must succeed.
  template <typename Link, typename Keep>
  void WriteTwice(unsigned (*body)(void*), FaultPlan plan, const Expected& expected, Keep keep) {
    sim::Robot robot;
    {
      feedback_.Clear();
      const long arrays = LiveArrays();
      PutFirmware(image_);
      Link link(&robot, &feedback_, plan);
      RunOnWorker(body);
      if (!CheckEnd(expected, plan.fault, arrays, link.opens(), link.closes(), robot.Flash(),
                    image_)) {
        ADD_FAILURE() << FaultName(plan.fault) << " at " << plan.index;
      }
      keep(link);
    }
    WriteJob.abort.store(0);
    feedback_.Clear();
    const long arrays = LiveArrays();
    PutFirmware(image_);
    Link link(&robot, &feedback_, {});
    RunOnWorker(body);
    if (!CheckEnd(Succeeds(), Fault::kClean, arrays, link.opens(), link.closes(), robot.Flash(),
                  image_)) {
      ADD_FAILURE() << "the write after " << FaultName(plan.fault) << " at " << plan.index;
    }
  }

  // The status texts of the write and verify passes at block a.
  std::string Writing(std::uint32_t a) const;
  std::string Verifying(std::uint32_t a) const;

  RecordingFeedback feedback_;
  std::filesystem::path dir_;
  long cases_ = 0;
  // The reference write.
  std::vector<std::uint8_t> image_;
  std::vector<std::uint32_t> blocks_;  // its non-blank blocks
  int padded_ = 0;                     // its padded length
  std::vector<std::uint8_t> kernel_;   // the kernel payload

 private:
  std::filesystem::path previousDirectory_;
};

// Text of a status or warning, Japanese as the dialog shows it.
inline std::string Ja(const Message& message) { return message.ja; }

}  // namespace kaviro::testing
