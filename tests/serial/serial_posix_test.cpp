// The termios port on a real pseudo-terminal, and kaviro-cli write against
// kaviro-sim: what only a real line and a real process show.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "flash/flash.h"
#include "job/job.h"
#include "link/serial.h"
#include "process_posix.h"
#include "write_fixture.h"

namespace kaviro::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Elapsed whole milliseconds on the steady clock.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A pseudo-terminal whose slave is registered as port 4.
class PtyPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The slave can only be opened once grantpt and unlockpt have succeeded; its path is
    // registered as port 4.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    SetSerialPortPath(4, ptsname(master_));
  }
  void TearDown() override {
    // master_ is -1 when the test has already closed it.
    if (master_ >= 0) close(master_);
  }
  // Collects up to count bytes from the master, stopping after 2 s.
  std::vector<std::uint8_t> ReadMaster(std::size_t count) {
    std::vector<std::uint8_t> out;
    const auto start = Clock::now();
    while (out.size() < count && MsSince(start) < 2000) {
      std::uint8_t buf[512];
      // Never asks for more than is still missing, so bytes beyond count stay unread.
      const ssize_t n = read(master_, buf, std::min(sizeof buf, count - out.size()));
      if (n > 0) out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
  int master_ = -1;
};

TEST_F(PtyPortTest, OpensRaw8N1AtEachSpeed) {
  const struct {
    int baud;
    speed_t speed;
  } rows[] = {{9600, B9600}, {19200, B19200}, {230400, B230400}};
  // Each iteration's port is closed as it leaves scope, so the next open is not refused by the
  // one-opener rule.
  for (const auto& row : rows) {
    SerialHandle port = OpenSystemSerialPort(4, row.baud);
    ASSERT_NE(port, nullptr) << LastSerialError();
    termios tio;
    // The master reports the terminal settings that the port code applied to the slave.
    ASSERT_EQ(tcgetattr(master_, &tio), 0);  // the far end sees the slave's settings
    EXPECT_EQ(cfgetospeed(&tio), row.speed);
    // Eight data bits, no parity, one stop bit and no hardware flow control, with CLOCAL and CREAD
    // set.
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD),
              static_cast<tcflag_t>(CS8 | CLOCAL | CREAD));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // No software flow control, CR/LF translation or stripping of the eighth bit, so XON, XOFF, CR
    // and LF arrive as data.
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  }
}

// All 256 values must arrive unchanged in both directions, which a line that is not raw would
// break.
TEST_F(PtyPortTest, EveryByteValuePassesBothWays) {
  SerialHandle port = OpenSystemSerialPort(4, 19200);
  ASSERT_NE(port, nullptr) << LastSerialError();
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(write(master_, all.data(), all.size()), 256);
  std::vector<std::uint8_t> got(256);
  EXPECT_EQ(port->Read(got), 256);
  EXPECT_EQ(got, all);
  ASSERT_EQ(port->Write(all), 256);
  EXPECT_EQ(ReadMaster(256), all);
}

TEST_F(PtyPortTest, StartsEmptyAndTimesOutAfterASecond) {
  const std::uint8_t stale[] = {1, 2, 3};
  // These bytes wait in the slave before the open; the open must discard them.
  ASSERT_EQ(write(master_, stale, 3), 3);  // left from before the open
  SerialHandle port = OpenSystemSerialPort(4, 9600);
  ASSERT_NE(port, nullptr) << LastSerialError();
  std::uint8_t value = 0x77;
  const auto start = Clock::now();
  // Zero means nothing was read, so the stale bytes are gone and the value is set to 0.
  EXPECT_EQ(SerialReadByte(port.get(), &value), 0);
  // A one-byte read that sees nothing lasts 1001 ms; 950 allows for clock slack.
  EXPECT_GE(MsSince(start), 950);
  EXPECT_EQ(value, 0);
}

TEST_F(PtyPortTest, IsHeldByOneOpenerAtATime) {
  SerialHandle first = OpenSystemSerialPort(4, 9600);
  ASSERT_NE(first, nullptr) << LastSerialError();
  // A second open is refused while the first is held, and it leaves an error text.
  EXPECT_EQ(OpenSystemSerialPort(4, 9600), nullptr);
  EXPECT_NE(LastSerialError(), "");
  first.reset();
  EXPECT_NE(OpenSystemSerialPort(4, 9600), nullptr) << LastSerialError();
}

TEST_F(PtyPortTest, ReadsAndWritesFailOnceTheFarEndIsGone) {
  SerialHandle port = OpenSystemSerialPort(4, 9600);
  ASSERT_NE(port, nullptr) << LastSerialError();
  // Closing the master hangs up the slave.
  close(master_);
  master_ = -1;
  std::uint8_t byte = 0;
  const auto start = Clock::now();
  EXPECT_EQ(SerialReadByte(port.get(), &byte), -1);
  // The failure must come from the hangup, not from the one-second read timeout.
  EXPECT_LT(MsSince(start), 500);  // at once, not after the timeout
  EXPECT_EQ(SerialWriteByte(port.get(), 0), -1);
}

TEST(PosixSerialPorts, AreNamedByRegisteredPaths) {
  // An unregistered number fails, and the error names it.
  EXPECT_EQ(OpenSystemSerialPort(99, 9600), nullptr);
  EXPECT_NE(LastSerialError().find("99"), std::string::npos);
  std::int32_t number = 0;
  // A path argument is given a number whose name is that path again.
  ASSERT_TRUE(SerialPortFromArgument("/dev/ttyUSB7", &number));
  EXPECT_EQ(SerialPortName(number), "/dev/ttyUSB7");
  EXPECT_FALSE(SerialPortFromArgument("", &number));
  std::int32_t untouched = 42;
  // When the search fails, the number passed in is left untouched.
  EXPECT_FALSE(FindUsbSerialPort(&untouched));
  EXPECT_EQ(untouched, 42);
}

// Abort while the procedure waits in a real one-second read.
TEST_F(SerialWriteTest, AbortDuringSynchronisationEndsWithinAboutASecond) {
  rig_ = MakeLineRig();
  // With "no-sync", synchronisation never succeeds, so the write stays in its reads.
  rig_->Start({"no-sync"}, 0xE000);
  PutFirmware(StandardFirmware());
  std::thread worker([] { RunSerialWrite(nullptr); });
  // Boot mode takes 400 ms; then each attempt waits a second for its answer.
  while (feedback_.steps() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // 300 ms after the first step, the worker is inside a real read.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto pressed = Clock::now();
  AbortWrite();
  EXPECT_TRUE(feedback_.WaitForEnd(3000));
  const long long ms = MsSince(pressed);
  worker.join();
  // An abort is noticed only at the next read, so the current second-long read finishes first;
  // 2000 ms bounds that.
  EXPECT_LT(ms, 2000);
  EXPECT_EQ(Warnings(), std::vector<std::string>{Say(texts::kAborted).ja});
  ExpectEndedCleanly();
  // On the pseudo-terminal rig, the descriptor count must be back to its baseline.
  rig_->ExpectPortsClosed();
}

// kaviro-cli write against kaviro-sim.
class CliWriteTest : public SerialWriteTest {
 protected:
  void StartSim(const std::vector<std::string>& faults) {
    std::vector<std::string> options;
    for (const std::string& fault : faults) {
      options.push_back("--fault");
      options.push_back(fault);
    }
    // The simulator gets a subdirectory, so its files do not mix with the CLI's output files.
    std::filesystem::create_directories(dir_ / "sim");
    sim_ = std::make_unique<SimProcess>(dir_ / "sim", options);
    ASSERT_FALSE(sim_->port().empty());
    WriteMotFile(dir_ / "firmware.mot", 0, StandardFirmware());
  }
  pid_t Start(const std::vector<std::string>& extra) {
    // Japanese whatever the locale: these tests compare the dialog's texts.
    std::vector<std::string> args = {KAVIRO_CLI_PROGRAM, "write", "--lang", "ja"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Returns without waiting; Run or Finish collects the exit status.
    return Spawn(args, dir_ / "out.txt", dir_ / "err.txt");
  }
  int Run(const std::vector<std::string>& extra) { return Finish(Start(extra), 60000); }
  // Its exit status; a program that does not end in time is killed (-1).
  static int Finish(pid_t pid, int timeoutMs) {
    const int status = WaitExit(pid, timeoutMs);
    if (status < 0) {
      // Killing and reaping keeps a hung program from outliving the test.
      kill(pid, SIGKILL);
      WaitExit(pid, 5000);
    }
    return status;
  }
  std::vector<std::string> OutLines() {
    std::vector<std::string> lines;
    std::string text = ReadText(dir_ / "out.txt"), line;
    // The echo-mismatch text holds a line break of its own; none of these does.
    for (char c : text) {
      // Text after the last newline is dropped.
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return lines;
  }
  std::string Err() { return ReadText(dir_ / "err.txt"); }
  std::vector<std::string> WriteArgs() {
    return {(dir_ / "firmware.mot").string(), "--port", sim_->port(), "--kernel-dir",
            dir_.string()};
  }
  std::unique_ptr<SimProcess> sim_;
};

TEST_F(CliWriteTest, PrintsEveryStepAndExitsZero) {
  StartSim({});
  std::vector<std::string> args = WriteArgs();
  args.push_back("--verbose");
  // --verbose prints every status line before the summary.
  EXPECT_EQ(Run(args), 0) << Err();
  std::vector<std::string> lines = OutLines();
  ASSERT_FALSE(lines.empty());
  // Every status as the dialog shows them in turn, then the summary.
  const std::string summary = lines.back();
  lines.pop_back();
  EXPECT_EQ(lines, ExpectedStatuses(0x412, StandardFirmware()));
  // The summary must begin with the port path and ": ".
  EXPECT_EQ(summary.rfind(sim_->port() + ": ", 0), 0u) << summary;
  EXPECT_NE(summary.find("を書き込んでベリファイしました。"), std::string::npos) << summary;
  // stderr is a file here, not a terminal, so no progress bar is drawn.
  EXPECT_EQ(Err(), "");  // no terminal: no progress bar
  // Stopping the simulator makes its flash dump final.
  sim_->Stop();
  const std::vector<std::uint8_t> flash = sim_->FlashDump();
  const std::vector<std::uint8_t> padded = Padded(StandardFirmware());
  // Every written 128-byte block in the dump must equal the padded firmware at that address.
  for (std::uint32_t a : WrittenBlocks(StandardFirmware()))
    EXPECT_TRUE(std::equal(padded.begin() + a, padded.begin() + a + 128, flash.begin() + a));
}

TEST_F(CliWriteTest, FailureGoesToStderrAndExitsOne) {
  // The simulator fails the block write at 0x1000, so the CLI must exit 1.
  StartSim({"write-fail=0x1000"});
  EXPECT_EQ(Run(WriteArgs()), 1);
  EXPECT_EQ(OutLines().back(), "recv==0xff");
  // The write's own message, then the stage, the address, the reason, the
  // robot's state and what to do.
  EXPECT_EQ(
      Err(),
      "kaviro-cli: ファームウェアの書き込みに失敗しました。(Address:0x    1000)\n"
      "kaviro-cli: 書き込み中(0x001000): ロボットがブロックを書き込めませんでした(recv==0xff)。"
      "ロボットはブートモードのままで、消去されている可能性があります: "
      "もう一度書き込んでください。\n");
}

// A port that does not open: nothing was touched, so exit status 2.
TEST_F(CliWriteTest, MissingPortNamesTheReason) {
  WriteMotFile(dir_ / "firmware.mot", 0, StandardFirmware());
  // Nothing reached the robot, so the exit status is 2 rather than 1.
  EXPECT_EQ(Run({(dir_ / "firmware.mot").string(), "--port", (dir_ / "no-such-tty").string(),
                 "--kernel-dir", dir_.string()}),
            2);
  EXPECT_NE(Err().find("ロボットが見つかりませんでした。"), std::string::npos) << Err();
  // The system's own reason for the failed open is passed on.
  EXPECT_NE(Err().find("No such file or directory"), std::string::npos) << Err();
}

TEST_F(CliWriteTest, RefusesBadArgumentsWithTwo) {
  WriteMotFile(dir_ / "firmware.mot", 0, StandardFirmware());
  const std::string mot = (dir_ / "firmware.mot").string();
  const std::string missing = (dir_ / "missing.mot").string();
  const std::vector<std::vector<std::string>> rows = {
      {},                                     // no file
      {mot},                                  // no link
      {mot, "--port", "/dev/null", "--hid"},  // both links
      {mot, "--bogus"},
      {missing, "--port", "/dev/null"},  // unreadable file
  };
  // Each run truncates err.txt, so the checks below see only the last row's message.
  for (const auto& row : rows) EXPECT_EQ(Run(row), 2) << ::testing::PrintToString(row);
  EXPECT_NE(Err().find(missing), std::string::npos) << Err();
  EXPECT_NE(Err().find("No such file"), std::string::npos) << Err();
}

TEST_F(CliWriteTest, InterruptAbortsAndExits130) {
  StartSim({"no-sync"});
  const pid_t cli = Start(WriteArgs());
  ASSERT_GT(cli, 0);
  // The status printed for the first synchronisation attempt.
  const std::string syncing = Say(texts::kSyncAttempt, 1).ja;
  const auto start = Clock::now();
  while (ReadText(dir_ / "out.txt").find(syncing) == std::string::npos && MsSince(start) < 10000)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // 600 ms after that status, the CLI is inside the first one-second read.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // into the first one-second read
  kill(cli, SIGINT);
  // 130 is 128 plus SIGINT (2).
  EXPECT_EQ(Finish(cli, 5000), 130);
  EXPECT_EQ(Err(),
            "kaviro-cli: 中止しています(Ctrl-C): ロボットとの次のやりとりで止まります。\n"
            "kaviro-cli: 書き込みを中止しました。\n"
            "kaviro-cli: 同期中で中止しました。ロボットはブートモードの可能性がありますが、"
            "フラッシュは消去されていません: もう一度書き込んでください。\n");
  // The last status is still the first attempt, so no second attempt started after the interrupt.
  EXPECT_EQ(OutLines().back(), "ロボットから応答がありません(1/22回目)");
}

}  // namespace
}  // namespace kaviro::testing
