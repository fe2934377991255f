// The serial link's own rules: the read-timeout arithmetic, the return
// conventions of the byte operations, the choice of speed, and the control
// strings, each against a scripted port.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "job/job.h"
#include "link/serial.h"
#include "recording_feedback.h"

namespace kaviro::testing {
namespace {

// Times in ms from the start of a read.
struct TimerRow {
  std::size_t count;
  std::vector<std::int64_t> arrivals;  // when bytes came
  std::int64_t now;
  std::int64_t remaining;
};

TEST(SerialReadTimer, FollowsTheWindowsTimeouts) {
  const TimerRow rows[] = {
      {1, {}, 0, 1001},  // a one-byte read that sees nothing lasts 1001 ms
      {1, {}, 1001, 0},
      {16, {}, 500, 516},                   // n bytes: n + 1000 ms in all
      {16, {100}, 100, 916},                // the total still bounds the wait after a byte
      {3000, {100}, 100, 1000},             // ... and so does the silence after it
      {3000, {100}, 1100, 0},               // 1000 ms of silence ends the read
      {3000, {100, 900, 1700}, 2000, 700},  // each byte restarts the interval
      {4, {}, 5000, 0},
  };
  for (const TimerRow& row : rows) {
    SerialReadTimer timer(row.count, 0);
    for (std::int64_t t : row.arrivals) timer.BytesArrived(t);
    EXPECT_EQ(timer.RemainingMs(row.now), row.remaining)
        << "count " << row.count << " at " << row.now;
  }
  SerialReadTimer later(1, 10'000);  // the start is where the clock stood
  EXPECT_EQ(later.RemainingMs(10'500), 501);
}

// A port whose reads follow a script: each entry is the bytes one read
// brings, or nothing for a failed read.
class ScriptedPort final : public SerialPort {
 public:
  ScriptedPort(std::deque<std::optional<std::vector<std::uint8_t>>> script, int* closes = nullptr)
      : script_(std::move(script)), closes_(closes) {}
  ~ScriptedPort() override {
    if (closes_) ++*closes_;
  }
  int Write(std::span<const std::uint8_t> bytes) override {
    writes.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return static_cast<int>(bytes.size());
  }
  int Read(std::span<std::uint8_t> bytes) override {
    ++reads;
    if (onRead) onRead(reads);
    if (script_.empty()) return 0;
    auto next = std::move(script_.front());
    script_.pop_front();
    if (!next) return -1;
    const std::size_t n = std::min(bytes.size(), next->size());
    std::copy_n(next->begin(), n, bytes.begin());
    return static_cast<int>(n);
  }
  int Baud() const override { return 9600; }

  std::vector<std::string> writes;
  int reads = 0;
  std::function<void(int)> onRead;

 private:
  std::deque<std::optional<std::vector<std::uint8_t>>> script_;
  int* closes_;
};

using Script = std::deque<std::optional<std::vector<std::uint8_t>>>;
const std::optional<std::vector<std::uint8_t>> kFails;
const std::optional<std::vector<std::uint8_t>> kNothing = std::vector<std::uint8_t>{};
std::optional<std::vector<std::uint8_t>> Byte(std::uint8_t b) {
  return std::vector<std::uint8_t>{b};
}

TEST(SerialReadByte, ReportsByteNothingOrFailure) {
  struct Row {
    std::optional<std::vector<std::uint8_t>> read;
    int result;
    std::uint8_t value;  // starts as 0x77
  } rows[] = {
      {Byte(0x1A), 1, 0x1A}, {Byte(0x11), 1, 0x11}, {kNothing, 0, 0x00}, {kFails, -1, 0x77}};
  for (const Row& row : rows) {
    ScriptedPort port(Script{row.read});
    std::uint8_t value = 0x77;
    EXPECT_EQ(SerialReadByte(&port, &value), row.result);
    EXPECT_EQ(value, row.value);
  }
  EXPECT_EQ(SerialReadByte(nullptr, nullptr), -1);
  EXPECT_EQ(SerialWriteByte(nullptr, 0x55), -1);
}

TEST(SerialWaitByte, MakesUpTo51AttemptsAndStopsAtAFailure) {
  struct Row {
    const char* name;
    Script script;
    std::uint8_t result;
    std::uint8_t value;  // starts as 0x77
    int reads;
  };
  Script fiftyEmpty(50, kNothing);
  Script byteAtLast = fiftyEmpty;
  byteAtLast.push_back(Byte(0x42));
  const Row rows[] = {
      {"nothing", Script(60, kNothing), 0xFF, 0x77, 51},
      {"byte in the 51st attempt", byteAtLast, 0x42, 0x42, 51},
      {"failure", Script{kNothing, kNothing, kFails, Byte(0x42)}, 0xFF, 0x77, 3},
      {"received 0xFF", Script{Byte(0xFF)}, 0xFF, 0xFF, 1},
  };
  for (const Row& row : rows) {
    ScriptedPort port(row.script);
    std::uint8_t value = 0x77;
    EXPECT_EQ(SerialWaitByte(&port, &value), row.result) << row.name;
    EXPECT_EQ(value, row.value) << row.name;
    EXPECT_EQ(port.reads, row.reads) << row.name;
  }
}

TEST(SerialWaitByte, GivesUpAtTheNextReadOnceAborted) {
  WriteJob.abort.store(0);
  ScriptedPort port(Script(60, kNothing));
  port.onRead = [](int reads) {
    if (reads == 2) WriteJob.abort.store(1);
  };
  std::uint8_t value = 0x77;
  EXPECT_EQ(SerialWaitByte(&port, &value), 0xFF);
  EXPECT_EQ(port.reads, 2);
  EXPECT_EQ(value, 0x77);
  WriteJob.abort.store(0);
}

// Opens through the seam: which port and speed were asked for, in order.
class OpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFeedback(&feedback_);
    SetSerialPortOpener([this](std::int32_t port, int baud) -> SerialHandle {
      opens_.push_back({port, baud, closes_});
      if (refuse_) return nullptr;
      auto handle = std::make_unique<ScriptedPort>(Script{}, &closes_);
      last_ = handle.get();
      return handle;
    });
  }
  void TearDown() override {
    SetSerialPortOpener({});
    SetFeedback(nullptr);
  }
  struct Open {
    std::int32_t port;
    int baud;
    int closesBefore;
  };
  RecordingFeedback feedback_;
  std::vector<Open> opens_;
  int closes_ = 0;
  bool refuse_ = false;
  ScriptedPort* last_ = nullptr;
};

TEST_F(OpenerTest, SpeedComesFromOverrideThenKernelFlag) {
  const int fast = BRIDGE_BAUD, slow = BOOT_ROM_BAUD;
  struct Row {
    bool kernelSpeed;
    const int* override;
    int baud;
  } rows[] = {
      {false, nullptr, 9600}, {true, nullptr, 19200}, {false, &fast, 230400}, {true, &slow, 9600}};
  for (const Row& row : rows) {
    SerialHandle handle;
    ASSERT_TRUE(OpenComPort(row.kernelSpeed, &handle, 3, row.override));
    EXPECT_EQ(opens_.back().baud, row.baud);
    EXPECT_EQ(opens_.back().port, 3);
  }
}

TEST_F(OpenerTest, FailedOpenLeavesTheSlotEmpty) {
  refuse_ = true;
  SerialHandle handle = std::make_unique<ScriptedPort>(Script{}, &closes_);
  EXPECT_FALSE(OpenComPort(true, &handle, 3, nullptr));
  EXPECT_EQ(handle, nullptr);
}

TEST_F(OpenerTest, EnterBootModeReopensAt230400AndSendsTwoStrings) {
  feedback_.set_port_number(5);
  SerialHandle handle = std::make_unique<ScriptedPort>(Script{}, &closes_);
  ASSERT_TRUE(EnterBootMode(&handle));
  ASSERT_EQ(opens_.size(), 1u);
  EXPECT_EQ(opens_[0].port, 5);  // read from the front end at this moment
  EXPECT_EQ(opens_[0].baud, 230400);
  EXPECT_EQ(opens_[0].closesBefore, 1);  // the old port was closed first
  EXPECT_EQ(handle.get(), last_);
  EXPECT_EQ(last_->writes, (std::vector<std::string>{"Evrqjeez-GQE", "LmfpndQyplu"}));
}

TEST_F(OpenerTest, EnterBootModeSendsNothingWhenThePortDoesNotOpen) {
  refuse_ = true;
  SerialHandle handle;
  EXPECT_FALSE(EnterBootMode(&handle));
  EXPECT_EQ(handle, nullptr);
}

TEST_F(OpenerTest, LeaveBootModeSendsOnThePortAsItIs) {
  SerialHandle handle;
  ASSERT_TRUE(OpenComPort(true, &handle, 1, nullptr));
  ScriptedPort* port = last_;
  EXPECT_TRUE(LeaveBootMode(&handle));
  EXPECT_EQ(opens_.size(), 1u);  // not reopened
  EXPECT_EQ(handle.get(), port);
  EXPECT_EQ(port->writes, (std::vector<std::string>{"FfylucUXGshB", "LmfpndQyplu"}));
}

}  // namespace
}  // namespace kaviro::testing
