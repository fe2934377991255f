// HidReceive and the receive ring against a scripted bridge.
#include <gtest/gtest.h>

#include <numeric>

#include "link/hid.h"
#include "scripted_bridge.h"

namespace kaviro {
namespace {

using testing::BridgeReply;
using testing::Brings;
using testing::Holds;
using testing::ScriptedBridge;

// got_ starts at this value so a test can tell that HidReceive never wrote its count.
constexpr std::uint32_t kUntouched = 0xDEADBEEF;

class HidRingTest : public ::testing::Test {
 protected:
  // HidRing and WriteJob are shared globals. Clearing them before and after each test keeps one
  // test's bytes or abort flag from reaching the next.
  void SetUp() override {
    ResetHidRing();
    WriteJob.abort.store(0);
  }
  void TearDown() override {
    ResetHidRing();
    WriteJob.abort.store(0);
  }
  // Puts bytes into the ring as an earlier receive would have left them.
  static void Preload(std::initializer_list<std::uint8_t> bytes) {
    // Bytes go in at writeIndex, which wraps modulo HID_RING_SIZE, and readIndex stays put. The
    // bytes therefore wait to be handed out, just as received ones would.
    for (std::uint8_t b : bytes) {
      HidRing.bytes[HidRing.writeIndex] = b;
      HidRing.writeIndex = (HidRing.writeIndex + 1) % HID_RING_SIZE;
      ++HidRing.count;
    }
  }

  std::uint32_t got_ = kUntouched;
  // The largest request in these tests is 8 bytes, well within HID_REPORT_DATA_MAX.
  std::uint8_t out_[HID_REPORT_DATA_MAX] = {};
};

// The ring has 1024 bytes, so from 1020 the 8 bytes land at 1020..1023 and then 0..3. Both indexes
// end at 4 and the count returns to 0.
TEST_F(HidRingTest, ReadWrapsAroundTheEndOfTheRing) {
  HidRing.readIndex = HidRing.writeIndex = 1020;
  ScriptedBridge bridge({Holds(8), Brings({1, 2, 3, 4, 5, 6, 7, 8})});
  ASSERT_EQ(HidReceive(&got_, &bridge, out_, 8, 100), 1);
  EXPECT_EQ(got_, 8u);
  EXPECT_EQ(bridge.letters, "pr");
  const std::uint8_t stored[] = {HidRing.bytes[1020], HidRing.bytes[1021], HidRing.bytes[1022],
                                 HidRing.bytes[1023], HidRing.bytes[0],    HidRing.bytes[1],
                                 HidRing.bytes[2],    HidRing.bytes[3]};
  EXPECT_EQ(std::vector<std::uint8_t>(stored, stored + 8),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(std::vector<std::uint8_t>(out_, out_ + 8),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(HidRing.writeIndex, 4);
  EXPECT_EQ(HidRing.readIndex, 4);
  EXPECT_EQ(HidRing.count, 0);
}

// The first call hands out 0x10 and keeps 0x11 and 0x12. The second call adds 0x13 and 0x14, hands
// out the three oldest and leaves 0x14.
TEST_F(HidRingTest, SurplusBytesStayAndAreDeliveredFirst) {
  // A read of 3 when 1 was asked: 1 delivered, 2 left.
  ScriptedBridge bridge({Holds(3), Brings({0x10, 0x11, 0x12}), Holds(2), Brings({0x13, 0x14})});
  ASSERT_EQ(HidReceive(&got_, &bridge, out_, 1, 100), 1);
  EXPECT_EQ(out_[0], 0x10);
  EXPECT_EQ(HidRing.count, 2);
  // The next call polls and reads once, appends, and hands out the oldest.
  ASSERT_EQ(HidReceive(&got_, &bridge, out_, 3, 100), 1);
  EXPECT_EQ(got_, 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(out_, out_ + 3),
            (std::vector<std::uint8_t>{0x11, 0x12, 0x13}));
  EXPECT_EQ(HidRing.count, 1);
  EXPECT_EQ(bridge.letters, "prpr");
}

// HidReceive still polls and reads once before handing out from the ring, even when the ring
// already holds enough.
TEST_F(HidRingTest, EnoughInTheRingStillPollsAndReadsOnce) {
  Preload({1, 2, 3, 4, 5});
  ScriptedBridge bridge({});  // holds nothing
  ASSERT_EQ(HidReceive(&got_, &bridge, out_, 1, 100), 1);
  EXPECT_EQ(bridge.letters, "pr");
  EXPECT_EQ(out_[0], 1);
  EXPECT_EQ(HidRing.count, 4);
  EXPECT_EQ(got_, 1u);
}

TEST_F(HidRingTest, PatienceIsCountedInPolls) {
  struct Case {
    int patience;
    int polls;
  };
  // The ring holds 2 of the 3 bytes wanted, and the bridge never has more, so HidReceive gives up
  // after patience + 2 polls. That is 0 → 2, 3 → 5 and 100 → 102, and the 2 bytes stay in the
  // ring.
  for (const Case c : {Case{0, 2}, Case{3, 5}, Case{100, 102}}) {
    SCOPED_TRACE(c.patience);
    ResetHidRing();
    Preload({7, 8});
    ScriptedBridge bridge({});
    got_ = kUntouched;
    EXPECT_EQ(HidReceive(&got_, &bridge, out_, 3, c.patience), 0);
    EXPECT_EQ(bridge.letters, std::string(c.polls, 'p'));
    EXPECT_EQ(got_, 2u);  // what the ring holds; the bridge had none
    EXPECT_EQ(HidRing.count, 2);
  }
}

TEST_F(HidRingTest, GivingUpReportsTheBridgeAndTheRingTogether) {
  Preload({7});
  std::vector<BridgeReply> script(10, Holds(1));
  ScriptedBridge bridge(script);
  // got_ is the ring's 1 byte plus the 1 byte the bridge says it holds, which is 2, still short of
  // the 3 wanted.
  EXPECT_EQ(HidReceive(&got_, &bridge, out_, 3, 2), 0);
  EXPECT_EQ(got_, 2u);
}

TEST_F(HidRingTest, ARiseStartsThePatienceAgain) {
  // Patience 2 gives up after 4 flat polls; a rise at poll 4 adds 3 more.
  ScriptedBridge bridge(
      {Holds(0), Holds(0), Holds(0), Holds(1), Holds(1), Holds(1), Holds(1), Holds(1)});
  // There are seven polls in all and no read. got_ is the 1 byte the bridge holds.
  EXPECT_EQ(HidReceive(&got_, &bridge, out_, 2, 2), 0);
  EXPECT_EQ(bridge.letters, "ppppppp");
  EXPECT_EQ(got_, 1u);
}

TEST_F(HidRingTest, AFailedExchangeLeavesGotAndTheRingAlone) {
  struct Case {
    const char* name;
    std::vector<BridgeReply> script;
    const char* letters;
  };
  // A failed poll, a failed read and a reply claiming 63 bytes, more than one report carries, each
  // return 0. In each, got_ stays untouched and the preloaded byte stays where it was.
  const Case cases[] = {
      {"poll", {{0, {}, false}}, "p"},
      {"read", {Holds(2), {2, {1, 2}, false}}, "pr"},
      {"more than one report carries",
       {Holds(2), {63, std::vector<std::uint8_t>(62, 1), true}},
       "pr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetHidRing();
    Preload({9});
    ScriptedBridge bridge(c.script);
    got_ = kUntouched;
    EXPECT_EQ(HidReceive(&got_, &bridge, out_, 3, 100), 0);
    EXPECT_EQ(got_, kUntouched);
    EXPECT_EQ(bridge.letters, c.letters);
    EXPECT_EQ(HidRing.count, 1);
    EXPECT_EQ(HidRing.writeIndex, 1);
  }
}

TEST_F(HidRingTest, AFailedWriteIsNotFollowedByARead) {
  ScriptedBridge bridge({});
  bridge.FailWrites();
  BridgeReport output{}, input{};
  // ExchangeReport returns 0 without reading once its write fails, so the later HidReceive fails
  // on its first exchange too.
  EXPECT_EQ(ExchangeReport(&bridge, output, input), 0);
  EXPECT_EQ(bridge.reads, 0);
  EXPECT_EQ(HidReceive(&got_, &bridge, out_, 1, 100), 0);
  EXPECT_EQ(got_, kUntouched);
}

// The 30 bytes would overfill the ring: 1000 + 30 is more than 1024. With 24 bytes the ring
// reaches exactly 1024, and handing out 1 leaves 1023.
TEST_F(HidRingTest, AReadThatWouldOverfillTheRingFails) {
  for (int i = 0; i < 1000; ++i) Preload({static_cast<std::uint8_t>(i)});
  ScriptedBridge bridge({Holds(30), Brings(std::vector<std::uint8_t>(30, 0x55))});
  EXPECT_EQ(HidReceive(&got_, &bridge, out_, 1, 100), 0);
  EXPECT_EQ(got_, kUntouched);
  EXPECT_EQ(HidRing.count, 1000);
  // Up to exactly full is fine.
  ScriptedBridge filling({Holds(24), Brings(std::vector<std::uint8_t>(24, 0x55))});
  EXPECT_EQ(HidReceive(&got_, &filling, out_, 1, 100), 1);
  EXPECT_EQ(HidRing.count, 1023);
}

TEST_F(HidRingTest, AShortReadIsFollowedByMorePolls) {
  // The bridge announces 4 but brings 2, then the other 2.
  ScriptedBridge bridge({Holds(4), Brings({1, 2}), Holds(2), Brings({3, 4})});
  ASSERT_EQ(HidReceive(&got_, &bridge, out_, 4, 100), 1);
  EXPECT_EQ(bridge.letters, "prpr");
  EXPECT_EQ(std::vector<std::uint8_t>(out_, out_ + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST_F(HidRingTest, AShortReadCountsAgainstTheSamePatience) {
  ScriptedBridge bridge({Holds(4), Brings({1, 2})});
  // There is one poll, the read, then three polls, so 4 polls in all: patience + 2, the same total
  // as with no read.
  EXPECT_EQ(HidReceive(&got_, &bridge, out_, 4, 2), 0);
  EXPECT_EQ(bridge.letters, "prppp");  // not 4 fresh polls after the read
  EXPECT_EQ(got_, 2u);
}

TEST_F(HidRingTest, AbortTakesEffectBeforeTheNextPoll) {
  Preload({5});
  ScriptedBridge bridge({});
  // Setting abort in the third call stops HidReceive before a fourth poll. got_ reports the ring's
  // 1 byte, which stays in the ring.
  bridge.onRead = [](int read) {
    if (read == 3) WriteJob.abort.store(1);
  };
  EXPECT_EQ(HidReceive(&got_, &bridge, out_, 2, 100), 0);
  EXPECT_EQ(bridge.letters, "ppp");
  EXPECT_EQ(got_, 1u);
  EXPECT_EQ(HidRing.count, 1);
}

}  // namespace
}  // namespace kaviro
