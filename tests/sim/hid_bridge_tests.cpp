// The virtual robot's USB HID bridge, report by report.
#include <gtest/gtest.h>

#include <array>

#include "host_bytes.h"
#include "sim/robot.h"

namespace kaviro::sim {
namespace {

using namespace testing;  // NOLINT: the byte helpers
using Report = std::array<std::uint8_t, kHidReportSize>;

// The host's side of the bridge: one output report, one input report.
class Host {
 public:
  // Host keeps a reference, so the Robot must outlive it.
  explicit Host(Robot& robot) : robot_(robot) {}

  // Byte 0 carries the report id, byte 1 the command letter and byte 2 the parameter; data starts
  // at byte 3. The input report is pre-filled with 0x5A, so a test can see which bytes the robot
  // wrote; RepliesCarryOnlyWhatWasAskedFor expects zeros there.
  Report Exchange(std::uint8_t letter, std::uint8_t parameter, const Bytes& data = {},
                  std::uint8_t reportId = 0) {
    Report out{};
    out[0] = reportId;
    out[1] = letter;
    out[2] = parameter;
    std::copy(data.begin(), data.end(), out.begin() + 3);
    Report in;
    in.fill(0x5A);
    EXPECT_TRUE(robot_.HidExchange(out.data(), in.data()));
    return in;
  }
  void Mode(int on) { Exchange('h', static_cast<std::uint8_t>(on)); }
  void Handover() { Exchange('s', 0); }
  void Send(const Bytes& data) { Exchange('w', static_cast<std::uint8_t>(data.size()), data); }
  // Byte 2 of the 'p' reply is the number of answer bytes waiting in the robot's store.
  int Poll() { return Exchange('p', 0)[2]; }
  Bytes Read() {
    const Report in = Exchange('r', 0);
    // Byte 2 of the 'r' reply gives how many data bytes follow from byte 3.
    return Bytes(in.begin() + 3, in.begin() + 3 + in[2]);
  }
  // Sends and reads back what the H8 answered to it.
  Bytes Talk(const Bytes& data) {
    Send(data);
    return Read();
  }

  // Boot mode, synchronisation, erase and a download of `payload`.
  void ToKernel(const Bytes& payload) {
    // Mode(0) counts as a normal reset and Mode(1) as a boot reset. WholeWriteThroughTheBridge
    // expects normalResets 2: one from here and one from its final Mode(0).
    Mode(0);
    Mode(1);
    // Sixteen zero bytes must be answered by one 0x00, and 0x55 by 0xAA; a different answer stops
    // the test here.
    ASSERT_EQ(Talk(Repeat(0, 16)), Bytes{0x00});
    ASSERT_EQ(Talk({0x55}), Bytes{0xAA});
    // The size goes high byte first, each byte echoed. For 100 bytes the host sends 0x00 and then
    // 0x64.
    const std::uint8_t hi = static_cast<std::uint8_t>(payload.size() >> 8);
    const std::uint8_t lo = static_cast<std::uint8_t>(payload.size());
    ASSERT_EQ(Talk({hi}), Bytes{hi});
    ASSERT_EQ(Talk({lo}), Bytes{lo});
    // Chunks of 32 bytes, each echoed, and 0xAA is appended to the chunk holding the last byte.
    // For 100 bytes the chunks start at 0, 32, 64 and 96, and only the 4-byte chunk at 96 gets the
    // 0xAA, since 96 + 32 >= 100.
    for (std::size_t at = 0; at < payload.size(); at += 32) {
      Bytes chunk(payload.begin() + at, payload.begin() + std::min(at + 32, payload.size()));
      Bytes echo = chunk;
      if (at + 32 >= payload.size()) echo.push_back(0xAA);
      ASSERT_EQ(Talk(chunk), echo) << "chunk at " << at;
    }
  }

 private:
  Robot& robot_;
};

TEST(HidBridge, WholeWriteThroughTheBridge) {
  Robot robot;
  Host host(robot);
  const Bytes payload = Payload(100);
  host.ToKernel(payload);
  host.Handover();
  EXPECT_EQ(host.Talk(Text("abc")), Text("abc"));
  const Bytes block = Block(0x30);
  // 0xDF80 is the last 128-byte block below 0xE000, the flash size the pty test reads back from
  // the dump.
  for (std::uint32_t a : {0x0u, 0xDF80u}) {
    EXPECT_EQ(host.Talk({'U'}), Bytes{'U'});
    EXPECT_EQ(host.Talk(Address(a)), Address(a));
    // Each block goes out as four 32-byte reports with nothing read in between; the single 0xAA
    // waits in the store until the Read below.
    for (std::size_t at = 0; at < 128; at += 32) {
      host.Send(Bytes(block.begin() + at, block.begin() + at + 32));
    }
    EXPECT_EQ(host.Read(), Bytes{0xAA});
  }
  EXPECT_EQ(host.Talk({'W'}), Bytes{'W'});
  // The verify answer is the address echo followed by the low byte of the block's sum.
  EXPECT_EQ(host.Talk(Address(0)), Cat({Address(0), {Sum(block)}}));
  host.Mode(0);

  const Bytes flash = robot.Flash();
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 128), block);
  EXPECT_EQ(Bytes(flash.begin() + 0xE000 - 128, flash.end()), block);
  EXPECT_EQ(robot.kernelPayload(), payload);
  EXPECT_EQ(robot.blocksWritten(), (std::vector<std::uint32_t>{0, 0xDF80}));
  EXPECT_EQ(robot.blocksVerified(), (std::vector<std::uint32_t>{0}));
  // One boot reset from Mode(1) and two normal resets from the two Mode(0) calls. No control
  // strings are recorded, because the mode command sends none over the serial side.
  EXPECT_EQ(robot.bootResets(), 1);
  EXPECT_EQ(robot.normalResets(), 2);
  EXPECT_TRUE(robot.controlStringBauds().empty());
  EXPECT_FALSE(robot.inBootMode());
  EXPECT_EQ(robot.garbledBytes(), 0);
  EXPECT_EQ(robot.hidBadReports(), 0);
}

TEST(HidBridge, ReadDeliversAtMost62OldestFirstWhilePollKeeps) {
  Robot robot;
  Host host(robot);
  host.Mode(1);
  host.Talk(Repeat(0, 16));
  host.Talk({0x55});
  // 0x01 then 0x00 announce 256 bytes, so the 124 bytes sent below are only echoed and no 0xAA is
  // appended.
  host.Talk({0x01});
  host.Talk({0x00});  // 256 kernel bytes announced
  const Bytes payload = Payload(124);
  host.Send(Bytes(payload.begin(), payload.begin() + 62));
  host.Send(Bytes(payload.begin() + 62, payload.end()));
  // Poll only counts; calling it twice leaves the 124 stored bytes in place.
  EXPECT_EQ(host.Poll(), 124);
  EXPECT_EQ(host.Poll(), 124);
  // One Read hands over at most 62 bytes, oldest first, and removes them from the store.
  EXPECT_EQ(host.Read(), Bytes(payload.begin(), payload.begin() + 62));
  EXPECT_EQ(host.Poll(), 62);
  EXPECT_EQ(host.Read(), Bytes(payload.begin() + 62, payload.end()));
  EXPECT_EQ(host.Poll(), 0);
  EXPECT_EQ(host.Read(), Bytes{});
}

TEST(HidBridge, RepliesCarryOnlyWhatWasAskedFor) {
  Robot robot;
  Host host(robot);
  host.Mode(1);
  host.Send(Repeat(0, 16));  // the sync answer waits in the store
  // Neither a 'w' reply nor an 's' reply may carry the waiting byte: report id 0, length 0 and
  // zeros from byte 3 on.
  for (const Report& in : {host.Exchange('w', 1, {0x00}), host.Exchange('s', 0)}) {
    EXPECT_EQ(in[0], 0);
    EXPECT_EQ(in[2], 0);
    EXPECT_EQ(Bytes(in.begin() + 3, in.end()), Repeat(0, kHidReportSize - 3));
  }
  const Report poll = host.Exchange('p', 0);
  // A 'p' reply echoes its letter, gives the count in byte 2 and carries no data; the byte is
  // still there for the Read that follows.
  EXPECT_EQ(poll[1], 'p');
  EXPECT_EQ(poll[2], 1);
  EXPECT_EQ(poll[3], 0);
  EXPECT_EQ(host.Read(), Bytes{0x00});
}

TEST(HidBridge, KernelListensOnlyAfterTheHandoverAndAbc) {
  Robot robot;
  Host host(robot);
  host.ToKernel(Payload(40));
  // Before the hand-over the bridge still talks at the boot ROM's speed.
  EXPECT_EQ(host.Talk(Text("abc")), Bytes{});
  EXPECT_EQ(robot.garbledBytes(), 3);
  host.Handover();
  // After the hand-over the kernel drops bytes until it sees "abc", echoing those letters as they
  // match. Here 'U' and the 'x' of "xab" are dropped, "ab" is echoed, then "c", and only then is
  // 'W' answered.
  EXPECT_EQ(host.Talk({'U'}), Bytes{});  // still waiting for "abc"
  EXPECT_EQ(host.Talk(Text("xab")), Text("ab"));
  EXPECT_EQ(host.Talk(Text("c")), Text("c"));
  EXPECT_EQ(host.Talk({'W'}), Bytes{'W'});
}

TEST(HidBridge, SerialKernelNeedsNoAbc) {
  // A download through the serial side starts the serial kernel; the
  // hand-over only switches the bridge's own speed.
  Robot robot;
  Host host(robot);
  // SerialInput returns the robot's answer to the given bytes read at the given baud.
  const auto serial = [&](const Bytes& b, int baud) {
    return robot.SerialInput(b.data(), b.size(), baud);
  };
  serial(kBootOn, 230400);
  serial(kReset, 230400);
  serial(Repeat(0, 16), 9600);
  serial({0x55}, 9600);
  // Size 0 then 1 announces a one-byte kernel, so the single byte 7 is echoed together with 0xAA.
  serial({0, 1}, 9600);
  EXPECT_EQ(serial({7}, 9600), (Bytes{7, 0xAA}));
  host.Handover();
  EXPECT_EQ(host.Talk({'W'}), Bytes{'W'});
}

TEST(HidBridge, ModeCommandRestartsTheBootRomAndEmptiesTheStore) {
  Robot robot;
  Host host(robot);
  host.ToKernel(Payload(8));
  host.Handover();
  // The kernel's echo of "abc" sits in the store: Poll reports 3 until the mode command below
  // empties it.
  host.Send(Text("abc"));
  EXPECT_EQ(host.Poll(), 3);
  host.Mode(1);
  EXPECT_EQ(host.Poll(), 0);
  EXPECT_TRUE(robot.inBootMode());
  EXPECT_FALSE(robot.kernelRunning());
  EXPECT_EQ(host.Talk(Repeat(0, 16)), Bytes{0x00});  // at the boot ROM's speed again
  // Two boot resets: one from ToKernel and one from the Mode(1) above.
  EXPECT_EQ(robot.bootResets(), 2);
}

TEST(HidBridge, SilentAfterKExchanges) {
  RobotConfig config;
  // With hidSilentAfter 3, the first three exchanges succeed and every later one returns false,
  // yet all five are counted in hidExchanges.
  config.faults.hidSilentAfter = 3;
  Robot robot(config);
  Report out{}, in{};
  out[1] = 'p';
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(robot.HidExchange(out.data(), in.data())) << i;
  EXPECT_FALSE(robot.HidExchange(out.data(), in.data()));
  EXPECT_FALSE(robot.HidExchange(out.data(), in.data()));
  EXPECT_EQ(robot.hidExchanges(), 5);
}

TEST(HidBridge, ReportsItDoesNotUnderstandAreCountedAndStillAnswered) {
  Robot robot;
  Host host(robot);
  // A report with id 1 is counted as bad and does not reset the robot, although its letter and
  // parameter form a mode command.
  host.Exchange('h', 1, {}, /*reportId=*/1);  // numbered report: ignored
  EXPECT_EQ(robot.bootResets(), 0);
  // Bad reports counted below: the numbered one, the unknown letter 'x', a 'w' of length 0, a 'w'
  // claiming 63 bytes, and 'h' with parameter 2. The 'p' with parameter 5 makes 6. Exchanges:
  // those six, plus Mode(1) and Send, make 8.
  host.Exchange('x', 0);
  host.Exchange('w', 0);
  host.Exchange('w', 63, Repeat(0, 62));
  host.Exchange('h', 2);
  EXPECT_EQ(robot.bootResets() + robot.normalResets(), 0);
  host.Mode(1);
  host.Send(Repeat(0, 16));
  EXPECT_EQ(host.Exchange('p', 5)[2], 1);  // a stray parameter: counted, but it still polls
  EXPECT_EQ(robot.hidBadReports(), 6);
  EXPECT_EQ(robot.hidExchanges(), 8);
}

TEST(HidBridge, PacedEraseLeavesTheAcknowledgeOutOfTheStoreUntilItIsDone) {
  RobotConfig config;
  // With pacing on and a 2000 ms erase, the 0xAA for the erase request is not yet in the store
  // right after 0x55 is sent. Poll and Read show nothing, and the test does not wait for it.
  config.pace = true;
  config.eraseMs = 2000;
  Robot robot(config);
  Host host(robot);
  host.Mode(1);
  EXPECT_EQ(host.Talk(Repeat(0, 16)), Bytes{0x00});
  host.Send({0x55});
  EXPECT_EQ(host.Poll(), 0);
  EXPECT_EQ(host.Read(), Bytes{});
}

}  // namespace
}  // namespace kaviro::sim
