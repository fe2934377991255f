// RunHidWrite end to end against the virtual robot's USB bridge; only the
// device discovery is replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "write_fixture.h"

namespace kaviro {
namespace {

using testing::FeedbackEvent;
using testing::HidWriteFixture;
using testing::KernelPayload;

// Status texts of the verify pass for the blocks at byte 0 and byte 256 of the 640-byte padded
// image; the retry tests count them to see how often each block was verified.
constexpr char kVerify0[] = "ファームウェアのベリファイ中です。(0/640 bytes)";
constexpr char kVerify256[] = "ファームウェアのベリファイ中です。(256/640 bytes)";

// Byte 1 of a report holds the command and byte 2 the number of payload bytes, which start at byte
// 3 (as IsCommand reads r[3]).
bool IsSend(const BridgeReport& r, int count) { return r[1] == HID_CMD_SEND && r[2] == count; }

// Index of the first report at or after from that matches.
std::size_t Find(const std::vector<BridgeReport>& sent, std::size_t from,
                 const std::function<bool(const BridgeReport&)>& match) {
  for (std::size_t i = from; i < sent.size(); ++i)
    if (match(sent[i])) return i;
  // On no match this records a non-fatal failure and returns sent.size(), so a caller must
  // bound-check before indexing, as the handover check does.
  ADD_FAILURE() << "no such report";
  return sent.size();
}

// Keeps only the progress resets, as (range, step) pairs in the order they came.
std::vector<std::pair<int, int>> ProgressResets(const std::vector<FeedbackEvent>& events) {
  std::vector<std::pair<int, int>> out;
  for (const auto& e : events)
    if (e.kind == FeedbackEvent::Kind::kResetProgress) out.emplace_back(e.a, e.b);
  return out;
}

class HidWriteTest : public HidWriteFixture {};

TEST_F(HidWriteTest, WritesAndVerifiesEveryBlockThatIsNotBlank) {
  RunWrite();
  ExpectEnded();
  EXPECT_TRUE(feedback_.warnings().empty());
  ExpectFlashHoldsFirmware();
  // 0x080 and the padding block at 0x200 are all 0xFF, so neither pass sends them.
  EXPECT_EQ(robot_->blocksWritten(), (std::vector<std::uint32_t>{0x000, 0x100, 0x180}));
  EXPECT_EQ(robot_->blocksVerified(), (std::vector<std::uint32_t>{0x000, 0x100, 0x180}));
  EXPECT_EQ(robot_->kernelPayload(), KernelPayload(100));
  EXPECT_FALSE(robot_->inBootMode());

  // Firmware and verify texts appear only for written blocks, at 0x000, 0x100 and 0x180, that is
  // 0, 256 and 384 bytes; the kernel texts step by 32 through 0, 32, 64 and 96 of 100.
  EXPECT_EQ(feedback_.statuses(), (std::vector<std::string>{
                                      "書き込み用プログラムを読み込んでいます。",
                                      "ロボットとの通信ハンドルを取得しています。",
                                      "H8をブートモードでリセットします。",
                                      "H8と通信の同期を取っています。",
                                      "H8のROMを消去しています。",
                                      "書き込み用プログラムのサイズを送信します。",
                                      "書き込み用プログラムを転送しています(0/100 bytes)",
                                      "書き込み用プログラムを転送しています(32/100 bytes)",
                                      "書き込み用プログラムを転送しています(64/100 bytes)",
                                      "書き込み用プログラムを転送しています(96/100 bytes)",
                                      "書き込みプログラムの転送が完了しました。",
                                      "ファームウェアの転送を開始します。",
                                      "ファームウェアの転送中です。(0/640 bytes)",
                                      "ファームウェアの転送中です。(256/640 bytes)",
                                      "ファームウェアの転送中です。(384/640 bytes)",
                                      kVerify0,
                                      kVerify256,
                                      "ファームウェアのベリファイ中です。(384/640 bytes)",
                                      "ファームウェアの転送が終了しました。",
                                      "H8をブートモードから元に戻します。",
                                      "ロボットとの通信を終了します。",
                                      "ファームウェアの書き込みが終了しました。",
                                  }));
  // Synchronisation, erase, the kernel (range N, step 32), the two passes
  // over P / 128 blocks; blank blocks step the bar too.
  EXPECT_EQ(ProgressResets(feedback_.events()),
            (std::vector<std::pair<int, int>>{{20, 1}, {20, 1}, {100, 32}, {5, 1}, {5, 1}}));
  // One step for synchronisation answered at the first try, one for the erase, four kernel chunks,
  // and one step per block, blank or not, in each of the two passes.
  EXPECT_EQ(feedback_.steps(), 1 + 1 + 4 + 5 + 5);

  // The bridge's side: mode 0 then 1 first, the kernel in chunks of
  // 32/32/32/4, one hand-over with "abc", mode 0 last.
  const auto& sent = trace_.sent;
  // Guards the reads of sent[0], sent[1] and sent.back() below.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0][1], HID_CMD_MODE);
  EXPECT_EQ(sent[0][2], 0);
  EXPECT_EQ(sent[1][1], HID_CMD_MODE);
  EXPECT_EQ(sent[1][2], 1);
  EXPECT_EQ(sent.back()[1], HID_CMD_MODE);
  EXPECT_EQ(sent.back()[2], 0);
  std::vector<int> chunks;
  // The filter leaves out the 16-byte synchronisation sends, the one-byte command sends and the
  // three-byte hand-over payload, so only the 32-byte and 4-byte chunks remain.
  for (const auto& r : sent)
    if (r[1] == HID_CMD_SEND && r[2] > 3 && r[2] != 16) chunks.push_back(r[2]);
  // The kernel's chunks, then four of 32 for every written block.
  ASSERT_GE(chunks.size(), 4u);
  EXPECT_EQ(std::vector<int>(chunks.begin(), chunks.begin() + 4),
            (std::vector<int>{32, 32, 32, 4}));
  // Three written blocks of 128 bytes each go out as four 32-byte chunks.
  EXPECT_EQ(chunks.size(), 4u + 3 * 4);
  const std::size_t handover = Find(sent, 0, [](auto& r) { return r[1] == HID_CMD_HANDOVER; });
  // Find returns sent.size() on a miss, so this also stops the test when no hand-over was sent.
  ASSERT_LT(handover + 2, sent.size());
  EXPECT_TRUE(IsSend(sent[handover + 1], 3));
  EXPECT_EQ(std::string(sent[handover + 1].begin() + 3, sent[handover + 1].begin() + 6), "abc");
  EXPECT_EQ(sent[handover + 2][1], HID_CMD_READ);
  EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](auto& r) { return r[1] == 's'; }), 1);
}

// The system's own discovery (SetupDi under Wine, hidapi natively); no
// bridge is attached where the tests run.
TEST_F(HidWriteTest, WithoutABridgeTheSystemDiscoveryFindsNothing) {
  // An empty finder makes FindRobotHid fall back to the system's own discovery.
  SetHidDeviceFinder({});
  HidHandle handle;
  EXPECT_EQ(FindRobotHid(&handle), 0);
  EXPECT_FALSE(handle);

  // The same failure seen through the whole write: one warning, the status stuck at handle
  // acquisition, and everything released.
  HandFirmwareToJob();
  RunHidWrite(nullptr);
  EXPECT_EQ(feedback_.warnings(), std::vector<std::string>{"ロボットが見つかりませんでした。"});
  EXPECT_EQ(feedback_.last_status(), "ロボットとの通信ハンドルを取得しています。");
  ExpectEnded();
}

// A one-byte send whose only payload byte is the given command letter.
bool IsCommand(const BridgeReport& r, std::uint8_t letter) {
  return IsSend(r, 1) && r[3] == letter;
}

// One failure case: setup changes the robot's config or the trace before the robot is built;
// handFirmware false leaves the job without an image; bridgePresent false makes the finder return
// null.
struct FailureRow {
  const char* name;
  std::function<void(sim::RobotConfig&)> setup;
  const char* warning;
  const char* lastStatus;
  bool handFirmware = true;
  bool bridgePresent = true;
};

class HidWriteFailureTest : public HidWriteFixture {
 protected:
  // Every row runs in the same fixture, so all state from the previous row is reset here, and the
  // kernel is rewritten because a row's setup may remove or replace it.
  void Run(const FailureRow& row) {
    feedback_.Clear();
    trace_ = {};
    finds_ = 0;
    ResetHidRing();
    WriteKernel(KernelPayload(100));
    sim::RobotConfig config;
    // trace_ is cleared above before setup runs, so a Silence armed by setup survives into the
    // run.
    if (row.setup) row.setup(config);
    robot_ = std::make_unique<sim::Robot>(config);
    if (row.handFirmware) HandFirmwareToJob();
    // present is copied into the finder, which outlives the row reference for the duration of the
    // write.
    SetHidDeviceFinder([this, present = row.bridgePresent]() -> HidHandle {
      ++finds_;
      if (!present) return nullptr;
      return std::make_unique<testing::RobotBridge>(robot_.get(), &trace_);
    });
    RunHidWrite(nullptr);
  }

  // Each row must end with exactly its one warning and its last status, and must release
  // everything once.
  void RunTable(const std::vector<FailureRow>& rows) {
    for (const FailureRow& row : rows) {
      SCOPED_TRACE(row.name);
      Run(row);
      EXPECT_EQ(feedback_.warnings(), std::vector<std::string>{row.warning});
      EXPECT_EQ(feedback_.last_status(), row.lastStatus);
      ExpectEnded();
    }
  }

  // The bridge goes silent offset reports after the nth report that matches.
  std::function<void(sim::RobotConfig&)> Silence(std::function<bool(const BridgeReport&)> match,
                                                 int nth, int offset) {
    // The config is ignored; only the trace is armed, and it is armed before any report is sent.
    return
        [this, match, nth, offset](sim::RobotConfig&) { trace_.SilenceAfter(match, nth, offset); };
  }

  // How many times the write asked the finder for a device.
  int finds_ = 0;
};

constexpr char kKernelUnreadable[] =
    "書き込み用プログラムファイル'write_20100628.bin'が読み込めませんでした。";
constexpr char kTimedOut[] = "通信がタイムアウトしました。";
constexpr char kCommFailed[] = "ロボットとの通信に失敗しました";

TEST_F(HidWriteFailureTest, BootStageFailuresEndOnceWithTheirMessage) {
  // Each row's last status shows the stage in which the write stopped.
  RunTable({
      {"kernel file missing", [this](auto&) { RemoveKernel(); }, kKernelUnreadable,
       "書き込み用プログラムを読み込んでいます。"},
      {"kernel with nothing from 0xF780 on",
       [this](auto&) {
         // The S-records start at 0xF000 and hold only 64 bytes.
         std::ofstream(dir_ / HID_KERNEL_FILE) << testing::SRecordText(0xF000, KernelPayload(64));
       },
       kKernelUnreadable, "書き込み用プログラムを読み込んでいます。"},
      {"kernel longer than two size bytes carry",
       [this](auto&) { WriteKernel(KernelPayload(0x10000)); }, kKernelUnreadable,
       "書き込み用プログラムを読み込んでいます。"},
      {"no bridge", nullptr, "ロボットが見つかりませんでした。",
       "ロボットとの通信ハンドルを取得しています。", true, false},
      {"bridge silent from the start", [](auto& c) { c.faults.hidSilentAfter = 0; }, kCommFailed,
       "H8をブートモードでリセットします。"},
      {"boot ROM never synchronises", [](auto& c) { c.faults.noSyncAnswer = true; }, kTimedOut,
       "H8と通信の同期を取っています。"},
      {"22nd byte of the erase wait", [](auto& c) { c.faults.eraseZeros = 21; }, kTimedOut,
       "H8のROMを消去しています。"},
      {"erase acknowledge never comes",
       Silence([](auto& r) { return IsCommand(r, ERASE_REQUEST); }, 1, 1), kTimedOut,
       "H8のROMを消去しています。"},
      {"size echo never comes", Silence([](auto& r) { return IsSend(r, 1); }, 2, 1), kTimedOut,
       "書き込み用プログラムのサイズを送信します。"},
      {"second kernel chunk lost", Silence([](auto& r) { return IsSend(r, 32); }, 2, 0),
       "ベリファイデータが受信できませんでした(Address:0x0000f7a0)",
       "書き込み用プログラムを転送しています(32/100 bytes)"},
      // The last chunk (4 bytes), its poll and read, then the poll for the acknowledge.
      {"download acknowledge never comes", Silence([](auto& r) { return IsSend(r, 4); }, 1, 3),
       "書き込みプログラムの転送に失敗しました。",
       "書き込み用プログラムを転送しています(96/100 bytes)"},
  });
}

// These rows fail after the kernel is running, so each last status names the block or stage
// reached.
TEST_F(HidWriteFailureTest, KernelStageFailuresEndOnceWithTheirMessage) {
  RunTable({
      {"no firmware image in the job", nullptr, "ファームウェアのファイルが読み込めませんでした。",
       "ファームウェアの転送を開始します。", false},
      // 0x55 goes out as the erase request, then as 'U' for 0x000 and for 0x100.
      {"write command echo of block 0x100 never comes",
       Silence([](auto& r) { return IsCommand(r, CMD_WRITE); }, 3, 1),
       "ファームウェアの書き込みに失敗しました。(Address:0x00000100)",
       "ファームウェアの転送中です。(256/640 bytes)"},
      {"write of block 0x180 fails", [](auto& c) { c.faults.writeFailAddress = 0x180; },
       "ファームウェアの書き込みに失敗しました。(Address:0x     180)",
       "ファームウェアの転送中です。(384/640 bytes)"},
      {"write of block 0x100 answered with another byte",
       [](auto& c) {
         c.faults.writeAnswerAddress = 0x100;
         c.faults.writeAnswer = 0x00;
       },
       "ファームウェアの書き込みに失敗しました。(Address:0x     100)",
       "ファームウェアの転送中です。(256/640 bytes)"},
      {"verify echo never comes", Silence([](auto& r) { return IsCommand(r, CMD_VERIFY); }, 1, 1),
       "ファームウェアのベリファイに失敗しました。", kVerify0},
      {"return to normal mode refused", Silence([](auto& r) { return r[1] == HID_CMD_MODE; }, 3, 0),
       kCommFailed, "H8をブートモードから元に戻します。"},
  });
}

TEST_F(HidWriteFailureTest, AKernelFailureTouchesNoDevice) {
  // Run is called directly, so the empty warning and status of the row are never compared.
  Run({"kernel file missing", [this](auto&) { RemoveKernel(); }, "", ""});
  EXPECT_EQ(finds_, 0);
  EXPECT_TRUE(trace_.sent.empty());
  ExpectEnded();
}

TEST_F(HidWriteTest, The22ndSynchronisationAttemptIsTheLast) {
  sim::RobotConfig config;
  // Only the 22nd attempt gets an answer; each attempt sends one 16-byte report, and the count
  // shows the attempts stop there, though the synchronisation bar's range is 20.
  config.faults.syncAnswerAttempt = 22;
  RunWrite(config);
  EXPECT_EQ(
      std::count_if(trace_.sent.begin(), trace_.sent.end(), [](auto& r) { return IsSend(r, 16); }),
      22);
  EXPECT_EQ(feedback_.steps(), 22);
}

TEST_F(HidWriteTest, AnswersThatAreNotCheckedDoNotStopTheWrite) {
  sim::RobotConfig config;
  config.faults.wrongSyncAnswer = 0x12;  // any byte ends the synchronisation
  config.faults.eraseZeros = 2;          // 0x00 0x00 0xAA
  config.faults.downloadAnswer = 0x12;   // the download's last byte is not examined
  RunWrite(config);
  EXPECT_TRUE(feedback_.warnings().empty());
  // The write reaches its final status with no warning at all.
  EXPECT_EQ(feedback_.last_status(), "ファームウェアの書き込みが終了しました。");
  ExpectFlashHoldsFirmware();
  ExpectEnded();
}

TEST_F(HidWriteTest, DifferingKernelEchoesAreCountedAndTheWriteGoesOn) {
  // Three bytes of the second chunk's echo come back changed.
  const std::vector<std::uint8_t> payload = KernelPayload(100);
  // armed is set when the second kernel chunk goes out, since only that chunk starts with
  // payload[32]; done keeps the tampering to one reply.
  bool armed = false, done = false;
  trace_.tamper = [&](std::size_t, const BridgeReport& out, BridgeReport& in) {
    if (!done && IsSend(out, 32) && out[3] == payload[32]) armed = true;
    // The first read reply after it that brings at least 10 bytes gets bytes 0, 5 and 9 inverted.
    if (armed && out[1] == HID_CMD_READ && in[2] >= 10) {
      for (int i : {0, 5, 9}) in[3 + i] ^= 0xFF;
      armed = false;
      done = true;
    }
  };
  RunWrite();
  const auto statuses = feedback_.statuses();
  const auto at = std::find(statuses.begin(), statuses.end(),
                            "書き込み用プログラムを転送しています(32/100 bytes)");
  // The three mismatch texts follow the 32-byte status, then the 64 and 96 statuses, the count of
  // bad bytes and the completion text.
  ASSERT_LT(at + 6, statuses.end());
  for (int k = 0; k < 3; ++k) {
    const int i = std::vector<int>{0, 5, 9}[k];
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "ベリファイデータが異常です。(Address:0x0000f7a0)\nsend:0x%02x  recv:0x%02x",
                  payload[32 + i], payload[32 + i] ^ 0xFF);
    EXPECT_EQ(at[1 + k], expected);
  }
  EXPECT_EQ(at[4], "書き込み用プログラムを転送しています(64/100 bytes)");
  EXPECT_EQ(at[6], "3byteベリファイデータが異常でした。");
  EXPECT_EQ(at[7], "書き込みプログラムの転送が完了しました。");
  EXPECT_TRUE(feedback_.warnings().empty());
  EXPECT_EQ(feedback_.last_status(), "ファームウェアの書き込みが終了しました。");
  ExpectFlashHoldsFirmware();
}

// A stray 0x57 after every sum: left in the ring it would pass for the next
// attempt's command echo, so the count of attempts shows the ring emptied.
void AddStrayByteAfterSums(testing::BridgeTrace& trace) {
  // Shared so the flag lives on in the stored tamper function after this helper returns; once set
  // it stays set.
  auto verifying = std::make_shared<bool>(false);
  trace.tamper = [verifying](std::size_t, const BridgeReport& out, BridgeReport& in) {
    if (IsSend(out, 1) && out[3] == CMD_VERIFY) *verifying = true;
    // A four-byte reply after a verify command is taken as the sum; a CMD_VERIFY byte is appended
    // and the count raised to 5.
    if (*verifying && out[1] == HID_CMD_READ && in[2] == 4) {
      in[3 + 4] = CMD_VERIFY;
      in[2] = 5;
    }
  };
}

TEST_F(HidWriteTest, AWrongSumVerifiesTheSameBlockAgainWithTheRingEmptied) {
  AddStrayByteAfterSums(trace_);
  sim::RobotConfig config;
  config.faults.badSumAddress = 0x100;
  // Two wrong sums, then a right one: the block at 0x100 is verified three times.
  config.faults.badSumTimes = 2;
  RunWrite(config);
  const auto statuses = feedback_.statuses();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kVerify0), 1);
  // Three attempts show the stray byte was dropped each time; left in the ring it would have been
  // taken for the next attempt's echo.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kVerify256), 3);
  EXPECT_EQ(robot_->blocksVerified(),
            (std::vector<std::uint32_t>{0x000, 0x100, 0x100, 0x100, 0x180}));
  EXPECT_EQ(feedback_.steps(), 1 + 1 + 4 + 5 + 5);  // once per block, not per attempt
  EXPECT_EQ(feedback_.last_status(), "ファームウェアの書き込みが終了しました。");
  ExpectEnded();
}

TEST_F(HidWriteTest, VerifyGivesUpAfterTenAttempts) {
  sim::RobotConfig config;
  config.faults.badSumAddress = 0x100;
  // Without badSumTimes the sum is wrong at every attempt.
  RunWrite(config);
  const auto statuses = feedback_.statuses();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), kVerify256), 10);
  const auto verified = robot_->blocksVerified();
  // Ten verify attempts reached the robot before the write gave up with a single warning.
  EXPECT_EQ(std::count(verified.begin(), verified.end(), 0x100u), 10);
  EXPECT_EQ(feedback_.warnings(),
            std::vector<std::string>{"ファームウェアのベリファイに失敗しました。"});
  EXPECT_EQ(feedback_.last_status(), kVerify256);
  ExpectEnded();
}

TEST_F(HidWriteTest, AbortDuringTheVerifyPassEndsWithoutAMessage) {
  // The abort flag is raised from within the status callback, just as the verify pass starts.
  feedback_.set_on_status([](const std::string& text) {
    if (text == kVerify0) AbortWrite();
  });
  RunWrite();
  // Only the Abort command's own box.
  EXPECT_EQ(feedback_.warnings(), std::vector<std::string>{"書き込みを中止しました。"});
  EXPECT_EQ(feedback_.last_status(), kVerify0);
  // Nothing went to the bridge after the flag was raised.
  EXPECT_EQ(std::count_if(trace_.sent.begin(), trace_.sent.end(),
                          [](auto& r) { return IsCommand(r, CMD_VERIFY); }),
            0);
  // The write ends without the return to normal mode, yet ExpectEnded shows it still released
  // everything.
  EXPECT_TRUE(robot_->inBootMode());
  ExpectEnded();
}

}  // namespace
}  // namespace kaviro
