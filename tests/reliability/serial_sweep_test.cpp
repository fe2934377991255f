// Fault sweep of the serial write procedure. A clean reference write is
// recorded operation by operation (every open, write and read of the port)
// and byte by byte (every byte the robot sent); then one write runs for
// every operation and fault, and for every robot byte made wrong, against
// the in-process robot in virtual time. Each must end once, with the
// message the procedure names for that point, with every port closed and
// every image released; and the next write on the same robot must succeed.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "flash/flash.h"
#include "link/serial.h"
#include "sim/robot.h"
#include "sweep.h"

namespace kaviro::testing {
namespace {

constexpr int kChunk = 16;

enum class Op { kOpen, kWrite, kRead };

// One operation of the procedure on its port: what it was, the status line
// at the time, and how many of its kind came before it under that status.
struct Operation {
  Op op;
  std::string status;
  int ordinal = 0;
};

// The cable between the tool and the robot, with one fault planned on it.
class FaultyCable {
 public:
  FaultyCable(sim::Robot* robot, RecordingFeedback* feedback, FaultPlan plan)
      : robot_(robot), feedback_(feedback), plan_(plan) {
    SetSerialPortOpener([this](std::int32_t, int baud) { return Open(baud); });
  }
  ~FaultyCable() { SetSerialPortOpener({}); }

  const std::vector<Operation>& operations() const { return operations_; }
  const std::vector<std::uint8_t>& robotBytes() const { return robotBytes_; }
  int opens() const { return opens_; }
  int closes() const { return closes_; }

 private:
  class Port final : public SerialPort {
   public:
    Port(FaultyCable* cable, int baud) : cable_(cable), baud_(baud) {}
    ~Port() override { ++cable_->closes_; }
    int Write(const std::uint8_t* bytes, std::size_t count) override {
      if (!cable_->Step(Op::kWrite)) return -1;
      for (std::uint8_t b : cable_->robot_->SerialInput(bytes, count, baud_)) {
        pending_.push_back(cable_->FromRobot(b));
      }
      return static_cast<int>(count);
    }
    // Virtual time: whatever has come is there at once, and a read that
    // would wait out its timeout returns at once with nothing.
    int Read(std::uint8_t* bytes, std::size_t count) override {
      const long index = static_cast<long>(cable_->operations_.size());
      if (!cable_->Step(Op::kRead)) return -1;
      if (cable_->plan_.fault == Fault::kNoAnswer && cable_->plan_.index == index) {
        pending_.clear();
        return 0;
      }
      const std::size_t n = std::min(count, pending_.size());
      std::copy_n(pending_.begin(), n, bytes);
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
      return static_cast<int>(n);
    }
    int Baud() const override { return baud_; }

   private:
    FaultyCable* cable_;
    int baud_;
    std::deque<std::uint8_t> pending_;  // every open starts empty, as on Windows
  };

  SerialHandle Open(int baud) {
    if (!Step(Op::kOpen)) return nullptr;
    ++opens_;
    return std::make_unique<Port>(this, baud);
  }

  // Records the operation and applies the plan; false once the link is lost.
  bool Step(Op op) {
    const long index = static_cast<long>(operations_.size());
    const std::string status = feedback_->last_status();
    int ordinal = 0;
    for (auto it = operations_.rbegin(); it != operations_.rend() && it->status == status; ++it) {
      ordinal += it->op == op;
    }
    operations_.push_back({op, status, ordinal});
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
  std::vector<Operation> operations_;
  std::vector<std::uint8_t> robotBytes_;
  bool lost_ = false;
  int opens_ = 0;
  int closes_ = 0;
};

class SerialSweep : public SweepTest {
 protected:
  void SetUp() override {
    SweepTest::SetUp();
    image_ = SweepFirmware();
    blocks_ = NonBlankBlocks(image_);
    padded_ = static_cast<int>(PaddedImage(image_).size());
    kernel_ = SweepKernelPayload();
  }

  struct Run {
    std::vector<Operation> operations;
    std::vector<std::uint8_t> robotBytes;
  };

  // One write with the plan, checked against what it must do; then a clean
  // write on the same robot, which must succeed.
  Run WriteWith(FaultPlan plan, const Expected& expected) {
    sim::Robot robot;
    Run run;
    {
      feedback_.Clear();
      const long arrays = LiveArrays();
      PutFirmware(image_);
      FaultyCable cable(&robot, &feedback_, plan);
      RunOnWorker(RunSerialWrite);
      if (!CheckEnd(expected, plan.fault, arrays, cable.opens(), cable.closes(), robot.Flash(),
                    image_)) {
        ADD_FAILURE() << FaultName(plan.fault) << " at " << plan.index;
      }
      run = {cable.operations(), cable.robotBytes()};
    }
    WriteJob.abort.store(0);
    feedback_.Clear();
    const long arrays = LiveArrays();
    PutFirmware(image_);
    FaultyCable cable(&robot, &feedback_, {});
    RunOnWorker(RunSerialWrite);
    if (!CheckEnd(Succeeds(), Fault::kClean, arrays, cable.opens(), cable.closes(), robot.Flash(),
                  image_)) {
      ADD_FAILURE() << "the write after " << FaultName(plan.fault) << " at " << plan.index;
    }
    return run;
  }

  Run Reference() { return WriteWith({}, Succeeds()); }

  std::string Writing(std::uint32_t a) const {
    return Ja(Say(texts::kWritingBlock, static_cast<int>(a), padded_));
  }
  std::string Verifying(std::uint32_t a) const {
    return Ja(Say(texts::kVerifyingBlock, static_cast<int>(a), padded_));
  }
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
    const std::vector<std::uint8_t> padded = PaddedImage(image_);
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
          bytes.push_back({BlockSum(padded.data(), a), Fails(Say(texts::kVerifyFailed), status)});
        }
      }
    }
    return bytes;
  }

  std::vector<std::uint8_t> image_;
  std::vector<std::uint32_t> blocks_;
  int padded_ = 0;
  std::vector<std::uint8_t> kernel_;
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
