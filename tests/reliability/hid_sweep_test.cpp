// Fault sweep of the USB HID write procedure: as the serial sweep, with the
// bridge's report exchanges as the steps. A clean reference write is
// recorded exchange by exchange and byte by byte (every byte from the H8
// that a read reply carried); then one write runs for every exchange and
// fault, and for every H8 byte made wrong, in virtual time. An exchange
// that gets no answer was still carried out by the bridge (its reply was
// lost); a lost link takes no report at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "faulty_bridge.h"
#include "flash/flash.h"
#include "link/hid.h"
#include "sim/robot.h"
#include "sweep.h"

namespace kaviro::testing {
namespace {

constexpr int kChunk = 32;
class HidSweep : public SweepTest {
 protected:
  void SetUp() override {
    SweepTest::SetUp();
    ResetHidRing();
  }

  struct Run {
    std::vector<Exchange> exchanges;
    std::vector<std::uint8_t> robotBytes;
  };

  // One write with the plan, checked; then a clean write on the same robot,
  // which must succeed.
  Run WriteWith(FaultPlan plan, const Expected& expected) {
    ResetHidRing();
    Run run;
    WriteTwice<FaultyBridge>(RunHidWrite, plan, expected, [&](const FaultyBridge& link) {
      run = {link.exchanges(), link.robotBytes()};
    });
    return run;
  }

  Run Reference() { return WriteWith({}, Succeeds()); }

  static bool IsReceive(const Exchange& e) {
    return e.letter == HID_CMD_POLL || e.letter == HID_CMD_READ;
  }

  // What an exchange that fails (no answer, or the link gone) must do.
  Expected AfterFailedExchange(const Exchange& e, bool linkLost) const {
    const StatusPhase p = PhaseOf(e.status);
    const Message commFailed = Say(texts::kCommFailed);
    if (e.letter == kFind) return Fails(Say(texts::kRobotNotFound), e.status);
    switch (p.phase) {
      case Phase::kErasing:
      case Phase::kSize:
        return Fails(IsReceive(e) ? Say(texts::kTimedOut) : commFailed, e.status);
      case Phase::kChunk: {
        const unsigned address = KERNEL_BASE + p.number;
        // A chunk whose exchange fails goes on to its echo: which arrives
        // when the bridge carried the report out.
        if (!IsReceive(e)) {
          return linkLost ? Fails(Say(texts::kEchoMissing, address), e.status) : Succeeds();
        }
        if (e.readsBefore == 0) return Fails(Say(texts::kEchoMissing, address), e.status);
        return Fails(Say(texts::kKernelTransferFailed), e.status);
      }
      case Phase::kWriteBlock:
        if (!IsReceive(e)) return Fails(commFailed, e.status);
        return Fails(e.readsBefore < 2 ? Say(texts::kWriteFailedZeros, p.number)
                                       : Say(texts::kWriteFailedPadded, p.number),
                     e.status);
      case Phase::kVerifyBlock:
        return Fails(IsReceive(e) ? Say(texts::kVerifyFailed) : commFailed, e.status);
      default:
        return Fails(commFailed, e.status);
    }
  }

  // Every byte from the H8 in a clean write, with what a wrong value of it
  // must do.
  struct RobotByte {
    std::uint8_t value;
    Expected wrong;
  };
  std::vector<RobotByte> RobotBytes() const {
    const int size = static_cast<int>(kernel_.size());
    std::vector<RobotByte> bytes = {
        {SYNC_BYTE, Succeeds()},  // any byte answers the synchronisation
        // Passed over; the acknowledge then never comes.
        {BOOT_ACK, Fails(Say(texts::kTimedOut), Ja(Say(texts::kErasing)))},
        {static_cast<std::uint8_t>(size >> 8), Succeeds()},
        {static_cast<std::uint8_t>(size), Succeeds()},
    };
    // A wrong kernel echo is counted and shown, and the download goes on.
    for (int i = 0; i < size; ++i) {
      const unsigned chunk = KERNEL_BASE + static_cast<unsigned>(i / kChunk * kChunk);
      const unsigned sent = kernel_[static_cast<std::size_t>(i)];
      Expected shown = Succeeds();
      shown.note = Ja(Say(texts::kEchoMismatch, chunk, sent, sent ^ 0x01));
      bytes.push_back({kernel_[static_cast<std::size_t>(i)], shown});
    }
    bytes.push_back({BOOT_ACK, Succeeds()});  // not examined
    for (char c : {'a', 'b', 'c'}) bytes.push_back({static_cast<std::uint8_t>(c), Succeeds()});
    const std::vector<std::uint8_t> padded = Padded(image_);
    for (std::uint32_t a : blocks_) {
      bytes.push_back({CMD_WRITE, Succeeds()});  // the write pass's echoes are not compared
      for (int shift : {0, 8, 16}) {
        bytes.push_back({static_cast<std::uint8_t>(a >> shift), Succeeds()});
      }
      bytes.push_back({WRITE_OK, Fails(Say(texts::kWriteFailedPadded, a), Writing(a))});
    }
    for (std::uint32_t a : blocks_) {
      // Passed over while waiting for the command's echo, which never comes.
      bytes.push_back({CMD_VERIFY, Fails(Say(texts::kVerifyFailed), Verifying(a))});
      // A wrong address echo or sum: the block is verified again.
      for (int shift : {0, 8, 16}) {
        bytes.push_back({static_cast<std::uint8_t>(a >> shift), Succeeds()});
      }
      bytes.push_back({BlockSum(padded, a), Succeeds()});
    }
    return bytes;
  }
};

TEST_F(HidSweep, ReferenceWriteHasEveryStep) {
  const Run run = Reference();
  std::vector<std::uint8_t> expected;
  for (const RobotByte& b : RobotBytes()) expected.push_back(b.value);
  EXPECT_EQ(run.robotBytes, expected);
  ASSERT_FALSE(run.exchanges.empty());
  EXPECT_EQ(run.exchanges.front().letter, kFind);
  EXPECT_EQ(run.exchanges.back().letter, HID_CMD_MODE);
  // Per written block: 'U', its echo, the address, its echo, four pieces,
  // the answer; every receive one poll and one read.
  for (std::uint32_t a : blocks_) {
    std::string letters;
    for (const Exchange& e : run.exchanges) {
      if (e.status == Writing(a)) letters += static_cast<char>(e.letter);
    }
    EXPECT_EQ(letters, "wprwprwwwwpr") << a;
  }
}

// What an aborted download leaves behind, the boot ROM's 0xAA in the ring,
// once made this and every later write fail.
TEST_F(HidSweep, BytesLeftInTheRingDoNotReachTheNextWrite) {
  HidRing.bytes[0] = BOOT_ACK;
  HidRing.count = 1;
  HidRing.writeIndex = 1;
  sim::Robot robot;
  const long arrays = LiveArrays();
  PutFirmware(image_);
  FaultyBridge bridge(&robot, &feedback_, {});
  RunOnWorker(RunHidWrite);
  EXPECT_TRUE(CheckEnd(Succeeds(), Fault::kClean, arrays, bridge.opens(), bridge.closes(),
                       robot.Flash(), image_));
}

TEST_F(HidSweep, NoAnswerAtEveryExchange) {
  const Run reference = Reference();
  for (std::size_t i = 1; i < reference.exchanges.size(); ++i) {
    const Exchange& e = reference.exchanges[i];
    SCOPED_TRACE("exchange " + std::to_string(i) + " '" + static_cast<char>(e.letter) +
                 "' under '" + e.status + "'");
    WriteWith({Fault::kNoAnswer, static_cast<long>(i)}, AfterFailedExchange(e, false));
  }
}

TEST_F(HidSweep, WrongByteAtEveryRobotByte) {
  const std::vector<RobotByte> bytes = RobotBytes();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    SCOPED_TRACE("robot byte " + std::to_string(i));
    WriteWith({Fault::kWrongByte, static_cast<long>(i)}, bytes[i].wrong);
  }
}

TEST_F(HidSweep, LinkLostAtEveryExchange) {
  const Run reference = Reference();
  for (std::size_t i = 0; i < reference.exchanges.size(); ++i) {
    const Exchange& e = reference.exchanges[i];
    SCOPED_TRACE("exchange " + std::to_string(i) + " '" + static_cast<char>(e.letter) +
                 "' under '" + e.status + "'");
    WriteWith({Fault::kLinkLost, static_cast<long>(i)}, AfterFailedExchange(e, true));
  }
}

TEST_F(HidSweep, AbortAtEveryExchange) {
  const Run reference = Reference();
  for (std::size_t i = 0; i < reference.exchanges.size(); ++i) {
    const Exchange& e = reference.exchanges[i];
    SCOPED_TRACE("exchange " + std::to_string(i) + " '" + static_cast<char>(e.letter) +
                 "' under '" + e.status + "'");
    // The mode command that ends the write comes after the last look at the flag.
    const bool last = PhaseOf(e.status).phase == Phase::kLeaving;
    WriteWith({Fault::kAbort, static_cast<long>(i)}, last ? Succeeds() : IsAborted());
  }
}

}  // namespace
}  // namespace kaviro::testing
