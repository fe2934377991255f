/*
 * Builds the inputs a serial write consumes: a kernel payload, a firmware image with deliberately
 * awkward blocks, and S-record files of them. It also derives the status and progress sequences a
 * full successful write must produce. SerialWriteTest::SetUp writes the kernel file into a
 * per-test scratch directory, resets the global WriteJob and installs the recording feedback, and
 * TearDown undoes these. A test makes and starts its rig, calls PutFirmware, then RunWrite, which
 * runs RunSerialWrite on a separate thread and waits for it. FakeRig drives an in-process
 * sim::Robot through a FakeLink and copies what the robot recorded when stopped.
 */
#include "write_fixture.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "fake_link.h"
#include "flash/flash.h"
#include "job/job.h"

namespace kaviro::testing {

std::vector<std::uint8_t> KernelPayload() {
  std::vector<std::uint8_t> payload(0x412);
  for (std::size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<std::uint8_t>(i * 37 + 11);
  payload[18] = 0x20;
  return payload;
}

std::vector<std::uint8_t> StandardFirmware() {
  // Written blocks are 0x0, 0x80, 0x100, 0x180, 0x1000, 0x1080, 0x1100 and 0x1180.
  std::vector<std::uint8_t> image(0x11C0, 0xFF);
  for (std::uint32_t a = 0; a < 0x200; ++a) image[a] = static_cast<std::uint8_t>(a * 7 + 3);
  for (std::uint32_t a = 0x1000; a < 0x1080; ++a) image[a] = static_cast<std::uint8_t>(a ^ 0x5A);
  image[0x10A5] = 0x00;  // one byte in an otherwise blank block
  // 128 bytes of 0x02 sum to 256, which is 0 in an 8-bit sum.
  std::fill(image.begin() + 0x1100, image.begin() + 0x1180, 0x02);  // block sum 0
  // Only 0x40 bytes of the last block are in the image; padding supplies the rest.
  for (std::uint32_t a = 0x1180; a < 0x11C0; ++a) image[a] = static_cast<std::uint8_t>(a);
  return image;
}

void WriteMotFile(const std::filesystem::path& path, std::uint32_t base,
                  const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
    const bool last = at + n == bytes.size();
    // Skipping every all-blank run but the last leaves gaps unwritten, yet the file still reaches
    // the end of the bytes.
    if (!last &&
        std::all_of(bytes.begin() + at, bytes.begin() + at + n, [](auto b) { return b == 0xFF; }))
      continue;
    const std::uint32_t address = base + static_cast<std::uint32_t>(at);
    // A record reaching past 0x10000 needs a third address byte, so it becomes S2.
    const bool wide = address + n > 0x10000;
    std::vector<std::uint8_t> record;
    // The count covers address, data and checksum: 16 data bytes give 0x13 in S1 or 0x14 in S2.
    record.push_back(static_cast<std::uint8_t>(n + (wide ? 4 : 3)));
    if (wide) record.push_back(static_cast<std::uint8_t>(address >> 16));
    record.push_back(static_cast<std::uint8_t>(address >> 8));
    record.push_back(static_cast<std::uint8_t>(address));
    record.insert(record.end(), bytes.begin() + at, bytes.begin() + at + n);
    unsigned sum = 0;
    for (auto b : record) sum += b;
    // The checksum is the ones' complement of the low byte of the sum. The terminator below
    // follows the same rule: ~0x03 = 0xFC.
    record.push_back(static_cast<std::uint8_t>(~sum));
    out << (wide ? "S2" : "S1");
    char hex[3];
    for (auto b : record) {
      std::snprintf(hex, sizeof hex, "%02X", b);
      out << hex;
    }
    out << "\r\n";
  }
  out << "S9030000FC\r\n";
}

void WriteKernelFile(const std::filesystem::path& dir, const std::vector<std::uint8_t>& payload) {
  // The stray record first, then the payload; joined as one image.
  std::vector<std::uint8_t> bytes(KERNEL_BASE - 0xF700 + payload.size(), 0xFF);
  std::fill(bytes.begin(), bytes.begin() + 16, 0x3C);
  std::copy(payload.begin(), payload.end(), bytes.begin() + (KERNEL_BASE - 0xF700));
  // Cutting back to the stray record makes the payload empty.
  if (payload.empty()) bytes.resize(16);
  WriteMotFile(dir / SERIAL_KERNEL_FILE, 0xF700, bytes);
}

std::vector<std::string> ExpectedStatuses(std::int32_t kernelSize,
                                          const std::vector<std::uint8_t>& image) {
  const std::vector<std::uint8_t> padded = Padded(image);
  const int length = static_cast<int>(padded.size());
  std::vector<std::string> out = {Say(texts::kLoadingKernel).ja, Say(texts::kOpeningRobot).ja,
                                  Say(texts::kSyncAttempt, 1).ja, Say(texts::kErasing).ja,
                                  Say(texts::kSendingKernelSize).ja};
  // One status per 16-byte chunk: 66 for 0x412.
  for (int sent = 0; sent < kernelSize; sent += 16)
    out.push_back(Say(texts::kSendingKernel, sent, static_cast<int>(kernelSize)).ja);
  out.push_back(Say(texts::kKernelTransferred).ja);
  // Block statuses name only the blocks that are not blank.
  for (std::uint32_t a : WrittenBlocks(image))
    out.push_back(Say(texts::kWritingBlock, static_cast<int>(a), length).ja);
  for (std::uint32_t a : WrittenBlocks(image))
    out.push_back(Say(texts::kVerifyingBlock, static_cast<int>(a), length).ja);
  out.push_back(Say(texts::kClosingRobot).ja);
  out.push_back(Say(texts::kFinished).ja);
  return out;
}

std::vector<std::string> ExpectedProgress(std::int32_t kernelSize,
                                          const std::vector<std::uint8_t>& image, int syncAttempts,
                                          int eraseWaits) {
  // Progress, unlike the statuses, steps over every padded block, blank or not: 36 for
  // StandardFirmware.
  const int blocks = static_cast<int>(Padded(image).size()) / BLOCK_SIZE;
  std::vector<std::string> out = {"reset 20 1"};
  out.insert(out.end(), syncAttempts, "step");
  out.push_back("zero");
  out.insert(out.end(), eraseWaits, "step");
  out.push_back("reset " + std::to_string(kernelSize) + " 16");
  // Rounds up, so the 2-byte last chunk of 0x412 counts as a step: (1042 + 15) / 16 = 66.
  out.insert(out.end(), (kernelSize + 15) / 16, "step");
  // One range for the write pass and one for the verify pass.
  for (int pass = 0; pass < 2; ++pass) {
    out.push_back("reset " + std::to_string(blocks) + " 1");
    out.insert(out.end(), blocks, "step");
  }
  return out;
}

// Keeps only the progress events, in the same string form ExpectedProgress builds.
std::vector<std::string> ProgressOf(const RecordingFeedback& feedback) {
  using Kind = FeedbackEvent::Kind;
  std::vector<std::string> out;
  for (const FeedbackEvent& e : feedback.events()) {
    if (e.kind == Kind::kResetProgress)
      out.push_back("reset " + std::to_string(e.a) + " " + std::to_string(e.b));
    if (e.kind == Kind::kZeroProgress) out.push_back("zero");
    if (e.kind == Kind::kStep) out.push_back("step");
  }
  return out;
}

namespace {

class FakeRig final : public Rig {
 public:
  void Start(const std::vector<std::string>& faults, std::uint32_t flashSize) override {
    sim::RobotConfig config;
    config.flashSize = flashSize;
    for (const std::string& fault : faults) {
      std::string error;
      // Every fault option has to parse; an unknown one stops the start with its error.
      ASSERT_TRUE(sim::ParseFaultOption(fault, &config.faults, &error)) << fault << ": " << error;
    }
    link_ = std::make_unique<FakeLink>(config);
  }
  bool RefuseOpen(int n) override {
    link_->RefuseOpen(n);
    return true;
  }
  // Each open made through the link has a matching close.
  void ExpectPortsClosed() override { EXPECT_EQ(link_->opens(), link_->closes()); }
  RobotRecord Stop() override {
    sim::Robot& robot = link_->robot();
    RobotRecord record;
    record.bootResets = robot.bootResets();
    record.normalResets = robot.normalResets();
    record.controlBauds = robot.controlStringBauds();
    const std::vector<std::uint8_t> payload = robot.kernelPayload();
    record.kernelPayloadSize = payload.size();
    record.kernelPayloadFnv = sim::Fnv1a32(payload.data(), payload.size());
    record.blocksWritten = robot.blocksWritten();
    record.blocksVerified = robot.blocksVerified();
    record.flash = robot.Flash();
    // The record is copied first; releasing the link ends the robot that robot refers to.
    link_.reset();
    return record;
  }

 private:
  std::unique_ptr<FakeLink> link_;
};

// A number per fixture gives distinct scratch directories within one process.
std::atomic<int> scratchCounter{0};

}  // namespace

std::unique_ptr<Rig> MakeFakeRig() { return std::make_unique<FakeRig>(); }

void SerialWriteTest::SetUp() {
  std::error_code ec;
  // The error_code overload keeps a failure from throwing; TearDown restores this directory.
  previousDirectory_ = std::filesystem::current_path(ec);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // Parameterized names contain '/' and '.', so every character that is not alphanumeric becomes
  // '_' to keep the directory name path-safe.
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  dir_ = std::filesystem::temp_directory_path() /
         ("kaviro-serial-" + std::to_string(scratchCounter++) + "-" + name);
  // Clears anything left from an earlier run with the same name.
  std::filesystem::remove_all(dir_, ec);
  std::filesystem::create_directories(dir_);
  WriteKernelFile(dir_, KernelPayload());
  WriteJob.kernelDirectory = dir_;
  // Each test starts with no firmware, no abort and not busy.
  WriteJob.firmwareImage.reset();
  WriteJob.firmwareLength = 0;
  WriteJob.abort.store(0);
  WriteJob.busy.store(0);
  SetFeedback(&feedback_);
}

void SerialWriteTest::TearDown() {
  // Detaches the feedback before the rig and the port opener are dropped.
  SetFeedback(nullptr);
  rig_.reset();
  SetSerialPortOpener({});
  WriteJob.kernelDirectory.clear();
  WriteJob.firmwareImage.reset();
  std::error_code ec;
  std::filesystem::current_path(previousDirectory_, ec);
  std::filesystem::remove_all(dir_, ec);
}

void SerialWriteTest::PutFirmware(const std::vector<std::uint8_t>& image) {
  // The job gets its own copy of the image; the write releases it.
  WriteJob.firmwareImage = std::make_unique<std::uint8_t[]>(image.size());
  std::copy(image.begin(), image.end(), WriteJob.firmwareImage.get());
  WriteJob.firmwareLength = static_cast<std::int32_t>(image.size());
}

void SerialWriteTest::RunWrite() {
  // The write runs off the test thread, and the test waits for it to end.
  std::thread worker([] { RunSerialWrite(nullptr); });
  worker.join();
}

void SerialWriteTest::ExpectEndedCleanly() {
  // The controls are given back exactly once and never disabled.
  EXPECT_EQ(feedback_.enables(1), 1);
  EXPECT_EQ(feedback_.enables(0), 0);
  EXPECT_EQ(WriteJob.busy.load(), 0);
  // The kernel image, the device and the firmware image must all be released by the end.
  EXPECT_EQ(WriteJob.kernelImage, nullptr);
  EXPECT_EQ(WriteJob.device, nullptr);
  EXPECT_EQ(WriteJob.firmwareImage, nullptr);
}

}  // namespace kaviro::testing
