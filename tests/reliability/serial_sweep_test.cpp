// Fault sweep of the serial write procedure. A clean reference write is
// recorded operation by operation (every open, write and read of the port)
// and byte by byte (every byte the robot sent); then one write runs for
// every operation and fault, and for every robot byte made wrong, against
// the in-process robot in virtual time. Each must end once, with the
// message the procedure names for that point, with every port closed and
// every image released; and the next write on the same robot must succeed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "faulty_cable.h"
#include "flash/flash.h"
#include "link/serial.h"
#include "sim/robot.h"
#include "sweep.h"

namespace kaviro::testing {
namespace {

constexpr int kChunk = 16;

class SerialSweep : public SweepTest {
 protected:
  struct Run {
    std::vector<Operation> operations;
    std::vector<std::uint8_t> robotBytes;
  };

  // One write with the plan, checked against what it must do; then a clean
  // write on the same robot, which must succeed.
  Run WriteWith(FaultPlan plan, const Expected& expected) {
    Run run;
    WriteTwice<FaultyCable>(RunSerialWrite, plan, expected, [&](const FaultyCable& link) {
      run = {link.operations(), link.robotBytes()};
    });
    return run;
  }

  Run Reference() { return WriteWith({}, Succeeds()); }

  bool IsLastChunk(std::uint32_t offset) const { return offset + kChunk >= kernel_.size(); }
  bool IsLastBlock(std::uint32_t a) const { return a == blocks_.back(); }

  // The boot-exit strings: after the last abort check, their results unread.
  bool LeavingBootMode(const Operation& o) const {
    const StatusPhase p = PhaseOf(o.status);
    return p.phase == Phase::kVerifyBlock && IsLastBlock(p.number) && o.op == Op::kWrite &&
           o.ordinal >= 2;
  }

  // What losing the link at operation o must do.
  Expected AfterLinkLost(const Operation& o) const {
    const StatusPhase p = PhaseOf(o.status);
    if (p.phase == Phase::kOpening) return Fails(Say(texts::kRobotNotFound), o.status);
    if (p.phase == Phase::kChunk && IsLastChunk(p.number) && o.op == Op::kRead && o.ordinal == 1) {
      return Fails(Say(texts::kKernelTransferFailed), o.status);
    }
    if (LeavingBootMode(o)) return Succeeds();
    // The size bytes' results are not looked at: the first chunk fails.
    if (p.phase == Phase::kSize) {
      const int size = static_cast<int>(kernel_.size());
      return Fails(Say(texts::kCommFailed), Ja(Say(texts::kSendingKernel, 0, size)));
    }
    return Fails(Say(texts::kCommFailed), o.status);
  }

  // What a read that brings nothing must do.
  Expected AfterNoAnswer(const Operation& o) const {
    const StatusPhase p = PhaseOf(o.status);
    switch (p.phase) {
      case Phase::kSync:
        return Fails(Say(texts::kTimedOut), o.status);
      case Phase::kSize:  // the size echoes are waited for, not compared
        return Succeeds();
      case Phase::kChunk:
        return Fails(Say(o.ordinal == 0 ? texts::kCommFailed : texts::kKernelTransferFailed),
                     o.status);
      case Phase::kWriteBlock:
        if (o.ordinal == 2) {
          return Fails(Say(texts::kWriteFailedPadded, p.number), Ja(Say(texts::kNoAnswer)));
        }
        return Fails(Say(texts::kCommFailed), o.status);
      case Phase::kVerifyBlock:
        return Fails(Say(o.ordinal == 2 ? texts::kVerifyFailed : texts::kCommFailed), o.status);
      default:
        return Fails(Say(texts::kCommFailed), o.status);
    }
  }

  // Every byte the robot sends in a clean write, with what a wrong value
  // of it must do.
  struct RobotByte {
    std::uint8_t value;
    Expected wrong;
  };
  std::vector<RobotByte> RobotBytes() const {
    const std::string sync = Ja(Say(texts::kSyncAttempt, 1));
    const int size = static_cast<int>(kernel_.size());
    std::vector<RobotByte> bytes = {
        {SYNC_BYTE, Fails(Say(texts::kCommFailed), sync)},
        {BOOT_ACK, Fails(Say(texts::kCommFailed), Ja(Say(texts::kErasing)))},
        {static_cast<std::uint8_t>(size >> 8), Succeeds()},
        {static_cast<std::uint8_t>(size), Succeeds()},
    };
    for (int i = 0; i < size; ++i) {
      const unsigned chunk = KERNEL_BASE + static_cast<unsigned>(i / kChunk * kChunk);
      const unsigned sent = kernel_[static_cast<std::size_t>(i)];
      bytes.push_back({kernel_[static_cast<std::size_t>(i)],
                       Fails(Say(texts::kCommFailed),
                             Ja(Say(texts::kEchoMismatch, chunk, sent, sent ^ 0x01)))});
    }
    const int lastChunk = (size - 1) / kChunk * kChunk;
    bytes.push_back({BOOT_ACK, Fails(Say(texts::kKernelTransferFailed),
                                     Ja(Say(texts::kSendingKernel, lastChunk, size)))});
    const std::vector<std::uint8_t> padded = Padded(image_);
    for (const std::uint8_t command : {CMD_WRITE, CMD_VERIFY}) {
      for (std::uint32_t a : blocks_) {
        const std::string status = command == CMD_WRITE ? Writing(a) : Verifying(a);
        const Expected echo = Fails(Say(texts::kCommFailed), status);
        bytes.push_back({command, echo});
        for (int shift : {0, 8, 16}) bytes.push_back({static_cast<std::uint8_t>(a >> shift), echo});
        if (command == CMD_WRITE) {
          bytes.push_back(
              {WRITE_OK, Fails(Say(texts::kWriteFailedPadded, a), Ja(Say(texts::kAnswerWrong)))});
        } else {
          bytes.push_back({BlockSum(padded, a), Fails(Say(texts::kVerifyFailed), status)});
        }
      }
    }
    return bytes;
  }
};

// The reference write is what the sweeps index: every step the procedure
// takes, in order, and every byte the robot sends.
TEST_F(SerialSweep, ReferenceWriteHasEveryStep) {
  const Run run = Reference();
  std::vector<std::uint8_t> expected;
  for (const RobotByte& b : RobotBytes()) expected.push_back(b.value);
  EXPECT_EQ(run.robotBytes, expected);
  // Four opens (19200, 230400, 9600, 19200); every read follows a write.
  EXPECT_EQ(std::count_if(run.operations.begin(), run.operations.end(),
                          [](const Operation& o) { return o.op == Op::kOpen; }),
            4);
  // Per written block: command, address, eight pieces; three reads.
  for (std::uint32_t a : blocks_) {
    int writes = 0, reads = 0;
    for (const Operation& o : run.operations) {
      if (o.status != Writing(a)) continue;
      writes += o.op == Op::kWrite;
      reads += o.op == Op::kRead;
    }
    EXPECT_EQ(writes, 10) << a;
    EXPECT_EQ(reads, 3) << a;
  }
}

TEST_F(SerialSweep, NoAnswerAtEveryRead) {
  const Run reference = Reference();
  for (std::size_t i = 0; i < reference.operations.size(); ++i) {
    const Operation& o = reference.operations[i];
    if (o.op != Op::kRead) continue;
    SCOPED_TRACE("read " + std::to_string(i) + " under '" + o.status + "'");
    WriteWith({Fault::kNoAnswer, static_cast<long>(i)}, AfterNoAnswer(o));
  }
}

TEST_F(SerialSweep, WrongByteAtEveryRobotByte) {
  const std::vector<RobotByte> bytes = RobotBytes();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    SCOPED_TRACE("robot byte " + std::to_string(i));
    WriteWith({Fault::kWrongByte, static_cast<long>(i)}, bytes[i].wrong);
  }
}

TEST_F(SerialSweep, LinkLostAtEveryOperation) {
  const Run reference = Reference();
  for (std::size_t i = 0; i < reference.operations.size(); ++i) {
    const Operation& o = reference.operations[i];
    SCOPED_TRACE("operation " + std::to_string(i) + " under '" + o.status + "'");
    WriteWith({Fault::kLinkLost, static_cast<long>(i)}, AfterLinkLost(o));
  }
}

TEST_F(SerialSweep, AbortAtEveryOperation) {
  const Run reference = Reference();
  for (std::size_t i = 0; i < reference.operations.size(); ++i) {
    const Operation& o = reference.operations[i];
    SCOPED_TRACE("operation " + std::to_string(i) + " under '" + o.status + "'");
    WriteWith({Fault::kAbort, static_cast<long>(i)}, LeavingBootMode(o) ? Succeeds() : IsAborted());
  }
}

}  // namespace
}  // namespace kaviro::testing
