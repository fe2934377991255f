/*
 * Supports the fault sweeps. It counts live heap arrays by replacing the global array new and
 * delete, writes the scratch kernel files, builds the reference firmware, maps a status text back
 * to the step of a write, and judges how each write ended. SweepTest::SetUp prepares the job, the
 * scratch directory and virtual time. WriteTwice in the header then calls PutFirmware, RunOnWorker
 * and CheckEnd in that order. It reads LiveArrays before PutFirmware, so the image handed to the
 * job counts as one live array until the write releases it. TearDown undoes SetUp's global
 * settings and prints how many writes ran.
 */
#include "sweep.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <thread>

#include "flash/flash.h"

// Every heap array of the binary goes through these, so a test can see
// that a write released each image it held.
namespace {
// Atomic because the write procedures allocate and free on the worker thread while the test thread
// reads the count.
std::atomic<long> liveArrays{0};

void* AllocateArray(std::size_t size) {
  // Asking for at least one byte keeps a zero-length new[] from returning null, so a null result
  // here means real exhaustion and every array that was handed out is counted once.
  void* block = std::malloc(size ? size : 1);
  if (block) ++liveArrays;
  return block;
}

void ReleaseArray(void* block) {
  // Deleting a null pointer must leave the count unchanged.
  if (!block) return;
  --liveArrays;
  std::free(block);
}
}  // namespace

void* operator new[](std::size_t size) {
  if (void* block = AllocateArray(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateArray(size);
}
// Every delete[] form routes to ReleaseArray, so the count balances whichever form the compiler
// picks.
void operator delete[](void* block) noexcept { ReleaseArray(block); }
void operator delete[](void* block, std::size_t) noexcept { ReleaseArray(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { ReleaseArray(block); }

namespace kaviro::testing {

namespace {

// Installed as the pause function, so waits in the procedures cost no real time.
void NoPause(int) {}

}  // namespace

// Each record's count byte is n + 3, covering the two address bytes and the checksum byte. The
// checksum is the complement of the low byte of the sum of count, address and data. Only the low
// 16 bits of the address are kept. For the 40-byte payload this gives records of 16, 16 and 8 data
// bytes, with count bytes 0x13, 0x13 and 0x0B.
void WriteMot(const std::filesystem::path& path, std::uint32_t base,
              const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
    const std::uint32_t address = base + static_cast<std::uint32_t>(at);
    std::vector<std::uint8_t> record = {static_cast<std::uint8_t>(n + 3),
                                        static_cast<std::uint8_t>(address >> 8),
                                        static_cast<std::uint8_t>(address)};
    record.insert(record.end(), bytes.begin() + at, bytes.begin() + at + n);
    unsigned sum = 0;
    for (std::uint8_t b : record) sum += b;
    record.push_back(static_cast<std::uint8_t>(~sum));
    out << "S1";
    char hex[3];
    for (std::uint8_t b : record) {
      std::snprintf(hex, sizeof hex, "%02X", b);
      out << hex;
    }
    out << "\n";
  }
  // An S9 end record with address 0000; its checksum is ~(0x03 + 0 + 0) = 0xFC.
  out << "S9030000FC\n";
}

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kClean:
      return "clean";
    case Fault::kNoAnswer:
      return "no answer";
    case Fault::kWrongByte:
      return "wrong byte";
    case Fault::kLinkLost:
      return "link lost";
    case Fault::kAbort:
      return "abort";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

long LiveArrays() { return liveArrays.load(); }

std::vector<std::uint8_t> SweepKernelPayload() {
  // Each byte is i * 29 + 5 truncated to 8 bits. Because 29 is odd, all 40 bytes differ, so every
  // echo byte has its own value.
  std::vector<std::uint8_t> payload(40);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    payload[i] = static_cast<std::uint8_t>(i * 29 + 5);
  }
  return payload;
}

std::vector<std::uint8_t> SweepFirmware() {
  // Starts with 0x200 bytes of 0xFF. Two patterned ranges, 0x000 to 0x07F and 0x100 to 0x17F, are
  // filled; i * 13 keeps only its low byte. All other bytes stay 0xFF except the single 0x00.
  std::vector<std::uint8_t> image(0x200, 0xFF);
  for (int i = 0; i < 0x80; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  for (int i = 0x100; i < 0x180; ++i) image[i] = static_cast<std::uint8_t>(i * 13);
  image[0x1A5] = 0x00;  // one byte in an otherwise blank block
  return image;
}

StatusPhase PhaseOf(const std::string& status) {
  const auto starts = [&status](const Text& text) {
    const std::string ja = text.ja;
    // The status is compared with the Japanese text up to its first '('. If the text has no '(',
    // find gives npos and the whole text must match.
    return status.compare(0, ja.find('('), ja.substr(0, ja.find('('))) == 0;
  };
  // The number after the opening parenthesis: "(%d/%d bytes)".
  const auto number = [&status] {
    // The last '(' is used, so a status ending "(16/40 bytes)" yields 16.
    const std::size_t open = status.rfind('(');
    return static_cast<std::uint32_t>(std::strtoul(status.c_str() + open + 1, nullptr, 10));
  };
  // Exact texts are tested before prefixes. The sync attempts are matched by prefix because their
  // texts carry the attempt number.
  if (status == Ja(Say(texts::kOpeningRobot))) return {Phase::kOpening};
  if (status == Ja(Say(texts::kResettingToBoot))) return {Phase::kResetting};
  if (status == Ja(Say(texts::kSyncing)) || starts(texts::kSyncAttempt)) return {Phase::kSync};
  if (status == Ja(Say(texts::kErasing))) return {Phase::kErasing};
  if (status == Ja(Say(texts::kSendingKernelSize))) return {Phase::kSize};
  if (starts(texts::kSendingKernel)) return {Phase::kChunk, number()};
  if (status == Ja(Say(texts::kKernelTransferred))) return {Phase::kTransferred};
  if (status == Ja(Say(texts::kStartingTransfer))) return {Phase::kStarting};
  if (starts(texts::kWritingBlock)) return {Phase::kWriteBlock, number()};
  if (starts(texts::kVerifyingBlock)) return {Phase::kVerifyBlock, number()};
  if (status == Ja(Say(texts::kLeavingBoot))) return {Phase::kLeaving};
  return {};
}

Expected Succeeds() { return {}; }

Expected Fails(const Message& warning, std::string status, std::string note) {
  return {Expected::Kind::kFailure, warning.ja, std::move(status), std::move(note)};
}

Expected IsAborted() { return {Expected::Kind::kAborted, {}, {}, {}}; }

// Each test gets its own directory, named after its suite and test. Leftovers from an earlier run
// are removed first; error codes are ignored when nothing is there.
void SweepTest::SetUp() {
  std::error_code ec;
  previousDirectory_ = std::filesystem::current_path(ec);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  dir_ = std::filesystem::temp_directory_path() /
         (std::string("kaviro-sweep-") + info->test_suite_name() + "-" + info->name());
  std::filesystem::remove_all(dir_, ec);
  std::filesystem::create_directories(dir_);
  image_ = SweepFirmware();
  blocks_ = WrittenBlocks(image_);
  padded_ = static_cast<int>(Padded(image_).size());
  kernel_ = SweepKernelPayload();
  WriteMot(dir_ / SERIAL_KERNEL_FILE, KERNEL_BASE, kernel_);
  WriteMot(dir_ / HID_KERNEL_FILE, KERNEL_BASE, kernel_);
  WriteJob.kernelDirectory = dir_;
  // The job's firmware image is cleared so that a previous test's image neither counts as live nor
  // reaches this write.
  WriteJob.firmwareImage.reset();
  WriteJob.abort.store(0);
  WriteJob.busy.store(0);
  SetFeedback(&feedback_);
  SetPauseFunction(NoPause);
}

std::string SweepTest::Writing(std::uint32_t a) const {
  return Ja(Say(texts::kWritingBlock, static_cast<int>(a), padded_));
}

std::string SweepTest::Verifying(std::uint32_t a) const {
  return Ja(Say(texts::kVerifyingBlock, static_cast<int>(a), padded_));
}

void SweepTest::TearDown() {
  SetPauseFunction(nullptr);
  SetFeedback(nullptr);
  WriteJob.kernelDirectory.clear();
  WriteJob.firmwareImage.reset();
  WriteJob.abort.store(0);
  std::error_code ec;
  std::filesystem::current_path(previousDirectory_, ec);
  std::filesystem::remove_all(dir_, ec);
  std::printf("[ sweep    ] %ld writes\n", cases_);
  RecordProperty("writes", static_cast<int>(cases_));
}

void SweepTest::PutFirmware(const std::vector<std::uint8_t>& image) {
  WriteJob.firmwareImage = std::make_unique<std::uint8_t[]>(image.size());
  std::copy(image.begin(), image.end(), WriteJob.firmwareImage.get());
  WriteJob.firmwareLength = static_cast<std::int32_t>(image.size());
}

void SweepTest::RunOnWorker(unsigned (*body)(void*)) {
  // cases_ counts every write TearDown reports. join() returns only after the procedure ends, so
  // CheckEnd sees its final state.
  ++cases_;
  std::thread worker([body] { body(nullptr); });
  worker.join();
}

bool SweepTest::CheckEnd(const Expected& expected, Fault fault, long arraysBefore, int opens,
                         int closes, const std::vector<std::uint8_t>& flash,
                         const std::vector<std::uint8_t>& image) {
  bool ok = true;
  // Failures are collected rather than returned early, so one run reports every broken condition.
  const auto check = [&ok](bool condition, const std::string& what) {
    if (!condition) {
      ADD_FAILURE() << what;
      ok = false;
    }
  };
  using Kind = Expected::Kind;
  // Exactly one enable of the controls means the write ended exactly once.
  check(feedback_.enables(1) == 1,
        "controls enabled " + std::to_string(feedback_.enables(1)) + " times, not once");
  check(feedback_.enables(0) == 0, "controls disabled by the procedure");
  check(WriteJob.busy.load() == 0, "busy still set");
  check(WriteJob.kernelImage == nullptr && WriteJob.device == nullptr, "mirrors still set");
  check(!WriteJob.firmwareImage, "firmware image still in the job");
  check(opens == closes,
        "opened " + std::to_string(opens) + " times, closed " + std::to_string(closes) + " times");
  check(LiveArrays() == arraysBefore,
        std::to_string(LiveArrays() - arraysBefore) + " heap arrays not released");

  std::vector<std::string> warnings;
  // The expected order of warnings is the Abort warning first, then the failure's own warning.
  if (fault == Fault::kAbort) warnings.push_back(Ja(Say(texts::kAborted)));
  if (expected.kind == Kind::kFailure) warnings.push_back(expected.warning);
  const std::vector<std::string> shown = feedback_.warnings();
  std::string shownText;
  for (const std::string& w : shown) shownText += "[" + w + "]";
  check(shown == warnings, "warnings shown: " + shownText);

  const std::string last = feedback_.last_status();
  const bool finished = last == Ja(Say(texts::kFinished));
  // A write counts as successful exactly when its last status is the finished text; any other
  // ending must not show it.
  check(finished == (expected.kind == Kind::kSuccess), "ended with the status '" + last + "'");
  // An empty expected status accepts any final status line.
  if (expected.kind == Kind::kFailure && !expected.status.empty()) {
    check(last == expected.status,
          "status line '" + last + "', expected '" + expected.status + "'");
  }
  if (!expected.note.empty()) {
    const std::vector<std::string> statuses = feedback_.statuses();
    check(std::find(statuses.begin(), statuses.end(), expected.note) != statuses.end(),
          "never showed '" + expected.note + "'");
  }
  if (finished) {
    const std::vector<std::uint8_t> padded = Padded(image);
    // Each written block is compared with the padded image at the same offset. The size check
    // comes first, so std::equal never reads past the end of the flash.
    for (std::uint32_t a : WrittenBlocks(image)) {
      check(a + BLOCK_SIZE <= flash.size() &&
                std::equal(padded.begin() + a, padded.begin() + a + BLOCK_SIZE, flash.begin() + a),
            "finished, but the flash does not hold block " + std::to_string(a));
    }
  }
  return ok;
}

}  // namespace kaviro::testing
