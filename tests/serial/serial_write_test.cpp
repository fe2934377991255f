// RunSerialWrite end to end against the virtual robot: natively over a
// pseudo-terminal served by kaviro-sim (rows that need long timeouts run
// against the in-process robot in virtual time), in the Windows build
// against the in-process robot.
#include <gtest/gtest.h>

#include <algorithm>

#include "flash/flash.h"
#include "job/job.h"
#include "sim/robot.h"
#include "write_fixture.h"

namespace kaviro::testing {
namespace {

// 0x412 is 1042 bytes, 65 chunks of 16 plus a last chunk of 2. Statuses are therefore announced at
// 0, 16, …, 0x410.
constexpr std::int32_t kKernelSize = 0x412;
// Length of StandardFirmware (0x11C0) rounded up to whole blocks. It appears in every block status
// text.
constexpr int kPadded = 0x1200;

// Statuses and warnings are compared through their ja text.
std::string Ja(const Message& message) { return message.ja; }

// Checks the flash content only at written blocks, against the padded image. The same list of
// blocks must have been written and then verified, in the same order.
void ExpectWritten(const RobotRecord& record, const std::vector<std::uint8_t>& image) {
  const std::vector<std::uint8_t> padded = Padded(image);
  const std::vector<std::uint32_t> blocks = WrittenBlocks(image);
  EXPECT_EQ(record.blocksWritten, blocks);
  EXPECT_EQ(record.blocksVerified, blocks);
  for (std::uint32_t a : blocks) {
    // Stops before the comparison could read past the end of the robot's flash.
    ASSERT_LE(a + BLOCK_SIZE, record.flash.size());
    EXPECT_TRUE(
        std::equal(padded.begin() + a, padded.begin() + a + BLOCK_SIZE, record.flash.begin() + a))
        << "block 0x" << std::hex << a;
  }
  // Entered at 230400, left at 19200; nothing else reached the bridge.
  EXPECT_EQ(record.controlBauds, (std::vector<int>{230400, 19200}));
  // One reset into boot mode, and one normal reset at the end.
  EXPECT_EQ(record.bootResets, 1);
  EXPECT_EQ(record.normalResets, 1);
  const std::vector<std::uint8_t> payload = KernelPayload();
  EXPECT_EQ(record.kernelPayloadSize, payload.size());
  // The hash checks the bytes the robot received, not only their count.
  EXPECT_EQ(record.kernelPayloadFnv, sim::Fnv1a32(payload.data(), payload.size()));
}

TEST_F(SerialWriteTest, WritesAndVerifiesEveryBlockThatIsNotBlank) {
  rig_ = MakeLineRig();
  // No faults, and 0xE000 bytes of flash.
  rig_->Start({}, 0xE000);
  const std::vector<std::uint8_t> image = StandardFirmware();
  PutFirmware(image);
  RunWrite();

  EXPECT_EQ(feedback_.statuses(), ExpectedStatuses(kKernelSize, image));
  // One sync attempt and one erase wait, as in a run without faults.
  EXPECT_EQ(ProgressOf(feedback_), ExpectedProgress(kKernelSize, image, 1, 1));
  EXPECT_TRUE(Warnings().empty());
  // The controls come back before the final text.
  const auto events = feedback_.events();
  ASSERT_GE(events.size(), 2u);
  // The event after the enable is the final status text.
  EXPECT_EQ(events[events.size() - 2].kind, FeedbackEvent::Kind::kEnable);
  ExpectEndedCleanly();
  rig_->ExpectPortsClosed();
  const RobotRecord record = rig_->Stop();
  ExpectWritten(record, image);
  // Blank blocks stay erased.
  EXPECT_TRUE(std::all_of(record.flash.begin() + 0x200, record.flash.begin() + 0x1000,
                          [](std::uint8_t b) { return b == 0xFF; }));
}

// Writes that succeed after the robot took its time, or with firmware of
// unusual shape.
struct SuccessRow {
  const char* name;
  // kaviro-sim fault options that delay the robot without making the write fail.
  std::vector<std::string> faults;
  std::vector<std::uint8_t> image;
  // Step counts expected for the sync and erase phases. "sync-at=3" gives 3 sync steps, and
  // "erase-zeros=3" gives 4 erase steps: three zeros, then the answer.
  int syncAttempts, eraseWaits;
  // HighImage needs more flash, because it reaches 0x10100.
  std::uint32_t flashSize = 0xE000;
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const SuccessRow& row, std::ostream* os) { *os << row.name; }

class SerialWriteSuccess : public SerialWriteTest,
                           public ::testing::WithParamInterface<SuccessRow> {};

TEST_P(SerialWriteSuccess, Writes) {
  const SuccessRow& row = GetParam();
  rig_ = MakeLineRig();
  rig_->Start(row.faults, row.flashSize);
  PutFirmware(row.image);
  RunWrite();
  EXPECT_TRUE(Warnings().empty());
  EXPECT_EQ(feedback_.statuses(), ExpectedStatuses(kKernelSize, row.image));
  EXPECT_EQ(ProgressOf(feedback_),
            ExpectedProgress(kKernelSize, row.image, row.syncAttempts, row.eraseWaits));
  ExpectEndedCleanly();
  rig_->ExpectPortsClosed();
  ExpectWritten(rig_->Stop(), row.image);
}

// 0x10100 bytes, all blank except the last 0x100. WriteMotFile writes those as S2 records.
std::vector<std::uint8_t> HighImage() {
  // Blocks at 0x10000 and 0x10080 carry a third address byte of 1.
  std::vector<std::uint8_t> image(0x10100, 0xFF);
  for (std::uint32_t a = 0x10000; a < 0x10100; ++a) image[a] = static_cast<std::uint8_t>(a >> 3);
  return image;
}

// The lambda names each instance after its row, for example Rows/SerialWriteSuccess.Writes/Empty.
INSTANTIATE_TEST_SUITE_P(
    Rows, SerialWriteSuccess,
    ::testing::Values(
        SuccessRow{"AnswerAtThirdSyncAttempt", {"sync-at=3"}, StandardFirmware(), 3, 1},
        SuccessRow{"ThreeZerosBeforeEraseAck", {"erase-zeros=3"}, StandardFirmware(), 1, 4},
        SuccessRow{"AllBlank", {}, std::vector<std::uint8_t>(0x300, 0xFF), 1, 1},
        SuccessRow{"Empty", {}, {}, 1, 1},
        SuccessRow{"AboveSixtyFourKiB", {}, HighImage(), 1, 1, 0x20000}),
    [](const auto& info) { return std::string(info.param.name); });

// Every way a write can fail: the status line it leaves, its one warning.
struct FailureRow {
  const char* name;
  std::vector<std::string> faults;
  // The last status text shown before the warning.
  std::string status;
  std::string warning;
  // A change made after the firmware is in place and before the write runs.
  enum Setup { kNone, kNoKernel, kEmptyKernel, kNoPort, kNoFirmware, kRefuseReopen } setup = kNone;
  // Rows that would wait out real timeouts, or need a cable that only the
  // fake can misbehave with, run in-process.
  bool inProcess = false;
};

void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }

class SerialWriteFailure : public SerialWriteTest,
                           public ::testing::WithParamInterface<FailureRow> {};

TEST_P(SerialWriteFailure, EndsWithOneWarning) {
  const FailureRow& row = GetParam();
  // Only rows marked inProcess use the fake; all others use the line rig.
  rig_ = row.inProcess ? MakeFakeRig() : MakeLineRig();
  rig_->Start(row.faults, 0xE000);
  PutFirmware(StandardFirmware());
  switch (row.setup) {
    case FailureRow::kNoKernel:
      // Removes the kernel file that SetUp wrote.
      std::filesystem::remove(dir_ / SERIAL_KERNEL_FILE);
      break;
    case FailureRow::kEmptyKernel:
      // With an empty payload the file holds only the stray record.
      WriteKernelFile(dir_, {});
      break;
    case FailureRow::kNoPort:
      // The rig's robot is at port 1, so port 7 finds none.
      feedback_.set_port_number(7);
      break;
    case FailureRow::kNoFirmware:
      // Takes the image away again after PutFirmware. firmwareLength keeps its value.
      WriteJob.firmwareImage.reset();
      break;
    case FailureRow::kRefuseReopen:
      // ASSERT ends the test if the rig cannot refuse an open.
      ASSERT_TRUE(rig_->RefuseOpen(4));
      break;  // after 19200, 230400, 9600
    case FailureRow::kNone:
      break;
  }
  RunWrite();
  EXPECT_EQ(feedback_.last_status(), row.status);
  EXPECT_EQ(Warnings(), std::vector<std::string>{row.warning});
  ExpectEndedCleanly();
  rig_->ExpectPortsClosed();
  const RobotRecord record = rig_->Stop();
  if (row.setup == FailureRow::kNoKernel || row.setup == FailureRow::kEmptyKernel) {
    EXPECT_EQ(record.bootResets, 0);  // nothing was opened or sent
  }
  if (row.faults == std::vector<std::string>{"no-sync"}) {
    EXPECT_EQ(feedback_.steps(), 21);  // the bar (range 20) is full after 20
  }
}

// Messages that several rows share. Block addresses are shown against the padded length kPadded.
const Message kSync1 = Say(texts::kSyncAttempt, 1);
const Message kWritingAt1000 = Say(texts::kWritingBlock, 0x1000, kPadded);
const Message kVerifyingAt1000 = Say(texts::kVerifyingBlock, 0x1000, kPadded);
const Message kWriteFailedAt1000 = Say(texts::kWriteFailedPadded, 0x1000u);

INSTANTIATE_TEST_SUITE_P(
    Rows, SerialWriteFailure,
    ::testing::Values(
        FailureRow{"KernelFileMissing",
                   {},
                   Ja(Say(texts::kLoadingKernel)),
                   Ja(Say(texts::kKernelUnreadable, "write_19200_20100922.bin")),
                   FailureRow::kNoKernel,
                   true},
        FailureRow{"KernelPayloadEmpty",
                   {},
                   Ja(Say(texts::kLoadingKernel)),
                   Ja(Say(texts::kKernelUnreadable, "write_19200_20100922.bin")),
                   FailureRow::kEmptyKernel,
                   true},
        FailureRow{"PortMissing",
                   {},
                   Ja(Say(texts::kOpeningRobot)),
                   Ja(Say(texts::kRobotNotFound)),
                   FailureRow::kNoPort},
        FailureRow{"SyncAnswerWrong", {"wrong-sync=0x55"}, Ja(kSync1), Ja(Say(texts::kCommFailed))},
        FailureRow{
            "CablePulledBeforeSync", {"unplug-after=23"}, Ja(kSync1), Ja(Say(texts::kCommFailed))},
        FailureRow{"SyncReadFails",
                   {"unplug-after=39"},
                   Ja(kSync1),
                   Ja(Say(texts::kCommFailed)),
                   FailureRow::kNone,
                   true},
        FailureRow{"NoSyncAnswer",
                   {"no-sync"},
                   Ja(kSync1),
                   Ja(Say(texts::kTimedOut)),
                   FailureRow::kNone,
                   true},
        FailureRow{"EraseBusyAt22ndWait",
                   {"erase-zeros=21"},
                   Ja(Say(texts::kErasing)),
                   Ja(Say(texts::kTimedOut))},
        FailureRow{"EraseAnswerWrong",
                   {"erase-answer=0x12"},
                   Ja(Say(texts::kErasing)),
                   Ja(Say(texts::kCommFailed))},
        FailureRow{"EraseAnswerFF",
                   {"erase-answer=0xFF"},
                   Ja(Say(texts::kErasing)),
                   Ja(Say(texts::kCommFailed))},
        FailureRow{"KernelEchoWrong",
                   {"kernel-echo=18"},
                   Ja(Say(texts::kEchoMismatch, 0xF790u, 0x20u, 0x21u)),
                   Ja(Say(texts::kCommFailed))},
        FailureRow{"CablePulledInDownload",
                   {"unplug-after=62"},
                   Ja(Say(texts::kSendingKernel, 16, kKernelSize)),
                   Ja(Say(texts::kCommFailed))},
        FailureRow{"DownloadAnswerWrong",
                   {"download-answer=0"},
                   Ja(Say(texts::kSendingKernel, 0x410, kKernelSize)),
                   Ja(Say(texts::kKernelTransferFailed))},
        FailureRow{"NoFirmwareInJob",
                   {},
                   Ja(Say(texts::kKernelTransferred)),
                   Ja(Say(texts::kFirmwareUnreadable)),
                   FailureRow::kNoFirmware},
        FailureRow{"ReopenAtKernelSpeedFails",
                   {},
                   Ja(Say(texts::kKernelTransferred)),
                   Ja(Say(texts::kCommFailed)),
                   FailureRow::kRefuseReopen,
                   true},
        FailureRow{"CommandEchoWrong",
                   {"bad-command-echo=0"},
                   Ja(Say(texts::kWritingBlock, 0, kPadded)),
                   Ja(Say(texts::kCommFailed))},
        FailureRow{"AddressEchoWrong",
                   {"bad-address-echo=0x1000"},
                   Ja(kWritingAt1000),
                   Ja(Say(texts::kCommFailed))},
        FailureRow{"NoWriteAnswer", {"no-write-answer=0x1000"}, "!(s>0)", Ja(kWriteFailedAt1000)},
        FailureRow{"WriteFailed", {"write-fail=0x1000"}, "recv==0xff", Ja(kWriteFailedAt1000)},
        FailureRow{
            "WriteAnswerWrong", {"write-answer=0x1000:0x12"}, "recv!=0xaa", Ja(kWriteFailedAt1000)},
        FailureRow{"VerifySumWrong",
                   {"bad-sum=0x1000"},
                   Ja(kVerifyingAt1000),
                   Ja(Say(texts::kVerifyFailed))},
        FailureRow{"NoVerifyAnswer",
                   {"no-verify-answer=0x1000"},
                   Ja(kVerifyingAt1000),
                   Ja(Say(texts::kVerifyFailed))}),
    [](const auto& info) { return std::string(info.param.name); });

// The address is right-aligned with blanks in an 8-character field, so 0x1000 shows as "0x
// 1000".
TEST(SerialWriteTexts, BlockAddressIsPaddedWithBlanks) {
  EXPECT_EQ(Say(texts::kWriteFailedPadded, 0x1000u).ja,
            "ファームウェアの書き込みに失敗しました。(Address:0x    1000)");
}

// Abort at a chosen point: the user saw "書き込みを中止しました。" and
// nothing else, the controls come back, the H8 stays in boot mode.
struct AbortRow {
  const char* name;
  // at is compared with ja status texts.
  std::string at;  // the status text at which the user presses Abort; the exchange it
                   // announces still runs, the next one does not
  std::vector<std::uint32_t> written;
};

void PrintTo(const AbortRow& row, std::ostream* os) { *os << row.name; }

class SerialWriteAbort : public SerialWriteTest, public ::testing::WithParamInterface<AbortRow> {};

TEST_P(SerialWriteAbort, EndsWithoutWarning) {
  const AbortRow& row = GetParam();
  rig_ = MakeLineRig();
  rig_->Start({}, 0xE000);
  PutFirmware(StandardFirmware());
  // The callback runs on the worker thread at each status and raises the abort there.
  feedback_.set_on_status([&](const std::string& text) {
    if (text == row.at) AbortWrite();
  });
  RunWrite();
  // The abort message arrives as a warning, so the last status stays at row.at.
  EXPECT_EQ(feedback_.last_status(), row.at);
  EXPECT_EQ(Warnings(), std::vector<std::string>{Ja(Say(texts::kAborted))});
  ExpectEndedCleanly();
  rig_->ExpectPortsClosed();
  const RobotRecord record = rig_->Stop();
  EXPECT_EQ(record.blocksWritten, row.written);
  // No normal reset, so the robot is never taken out of boot mode.
  EXPECT_EQ(record.normalResets, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SerialWriteAbort,
    ::testing::Values(
        AbortRow{"BeforeBootMode", Ja(kSync1), {}},
        AbortRow{"InDownload", Ja(Say(texts::kSendingKernel, 32, kKernelSize)), {}},
        AbortRow{"InWritePass", Ja(Say(texts::kWritingBlock, 0x100, kPadded)), {0, 0x80, 0x100}},
        AbortRow{"InVerifyPass", Ja(kVerifyingAt1000), WrittenBlocks(StandardFirmware())}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kaviro::testing
