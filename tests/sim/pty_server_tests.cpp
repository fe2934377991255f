// kaviro-sim itself, end to end: the program on a pseudo-terminal, a host
// that opens the slave with termios like a serial port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "host_bytes.h"
#include "sim/robot.h"

// environ is handed to posix_spawn, so the program runs with the test's own environment.
extern char** environ;

namespace kaviro::sim {
namespace {

using namespace testing;  // NOLINT: the byte helpers
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The whole file is read as binary; a file that cannot be opened yields an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits up to 5 s for the file to hold something that `done` accepts.
bool WaitForFile(const fs::path& path, const std::function<bool(const std::string&)>& done) {
  // The predicate is given the full contents on every 5 ms try, so it can wait for a later state,
  // such as a counter reaching a value, and not merely for the file to exist.
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < end) {
    if (fs::exists(path) && done(ReadAll(path))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The program, started with its output in files of a scratch directory.
class Sim {
 public:
  // Sim only writes into dir; the fixture creates and removes it.
  explicit Sim(const fs::path& dir) : dir_(dir) {}
  // A child that is still running when a test ends is killed with SIGKILL and reaped. After Wait
  // has reaped it, pid_ is -1 and this step is skipped.
  ~Sim() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Runs `kaviro-sim ARGS...`; returns at once.
  void Start(std::vector<std::string> args) {
    // KAVIRO_SIM_PROGRAM becomes argv[0] and is also the path posix_spawn runs, with no PATH
    // search. argv points into the strings of `args`, which live until Start returns; the trailing
    // nullptr ends the list.
    args.insert(args.begin(), KAVIRO_SIM_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr go to files in the scratch directory, truncated on every
    // start. A second Sim in the same directory, as in HelpNamesEveryOptionAndFault, overwrites
    // the first one's output.
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A failing ASSERT returns only from Start, leaving pid_ at -1; the test goes on and later
    // checks fail on their own.
    ASSERT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  // Starts `kaviro-sim serial --port-file ... EXTRA...` and waits for the port.
  std::string Serve(std::vector<std::string> extra = {}) {
    // The serial mode writes the pty path into the port file and keeps the record and flash dump
    // in the scratch directory; extra options are appended after these.
    std::vector<std::string> args = {"serial",
                                     "--port-file",
                                     (dir_ / "port").string(),
                                     "--record",
                                     (dir_ / "record.json").string(),
                                     "--flash-dump=" + (dir_ / "flash.bin").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    Start(args);
    std::string port;
    // The port file may exist before it holds text, so the wait lasts until it is non-empty, and
    // only the first line is kept. After a timeout the port is returned empty, which
    // ServesAWholeWriteAcrossReopensAndRecordsIt checks.
    EXPECT_TRUE(WaitForFile(dir_ / "port", [&](const std::string& text) {
      port = text.substr(0, text.find('\n'));
      return !text.empty();
    }));
    return port;
  }

  // The exit status, waiting up to 5 s; -1 when it did not end normally.
  int Wait() {
    // The child is polled with WNOHANG every 5 ms. Once reaped, pid_ is set to -1 so that neither
    // the destructor nor Stop signals that pid again. A child killed by a signal, or still running
    // after 5 s, gives -1.
    const auto end = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (Clock::now() < end) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  int Stop() {
    // The tests expect exit status 0 after SIGTERM, so the program must end normally on it and
    // write its record.
    kill(pid_, SIGTERM);
    return Wait();
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

// The host's side: the slave opened as a serial port is, exclusively, raw, at one speed.
class Port {
 public:
  Port(const std::string& path, speed_t speed) {
    // O_NOCTTY keeps the slave from becoming the test's controlling terminal. TIOCEXCL makes
    // further opens of the slave fail while this one is held.
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd_, 0) << path << ": " << strerror(errno);
    if (fd_ < 0) return;
    ioctl(fd_, TIOCEXCL);
    termios t;
    tcgetattr(fd_, &t);
    // Raw mode turns off echo, line editing, byte translation and XON/XOFF flow control, so every
    // byte reaches the program as written. The speed set next is what the program goes by, as
    // BootRomBytesAtTheKernelSpeedGetNoAnswer shows.
    cfmakeraw(&t);
    cfsetspeed(&t, speed);
    EXPECT_EQ(tcsetattr(fd_, TCSANOW, &t), 0);
    // Discards any input already waiting on the slave before this opening starts to read.
    tcflush(fd_, TCIFLUSH);
  }
  ~Port() {
    if (fd_ < 0) return;
    ioctl(fd_, TIOCNXCL);  // exclusivity would outlive the close: the master stays open
    close(fd_);
  }
  void Send(const Bytes& bytes) {
    // A short write fails the test.
    ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Up to n bytes within timeoutMs; stops early when the read fails.
  Bytes Receive(std::size_t n, int timeoutMs = 1000) {
    Bytes got;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Each poll waits for the time left plus 1 ms, so the last round never polls with a zero
    // timeout. A timeout just loops until the deadline. Each read asks only for what is still
    // wanted, so extra bytes stay queued for the next call.
    while (got.size() < n && Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
      std::uint8_t buffer[256];
      const ssize_t r = read(fd_, buffer, std::min(sizeof buffer, n - got.size()));
      // A read that returns 0 or -1, as after the program has closed its side, marks the port
      // failed and ends the wait early.
      if (r <= 0) {
        failed_ = true;
        break;
      }
      got.insert(got.end(), buffer, buffer + r);
    }
    return got;
  }
  Bytes Talk(const Bytes& bytes, std::size_t answers, int timeoutMs = 1000) {
    Send(bytes);
    return Receive(answers, timeoutMs);
  }
  bool failed() const { return failed_; }

 private:
  int fd_ = -1;
  bool failed_ = false;
};

// Each test gets a fresh directory from mkdtemp, which fills in the XXXXXX of the pattern in
// place. TearDown removes it with everything the program wrote.
class PtyServer : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kaviro-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Boot entry at 230400 on its own opening of the port.
  static void EnterBootMode(const std::string& port) {
    // Each control string is sent at 230400 on an opening of its own. The 50 ms pause lets the
    // program take the bytes while the port still runs at that speed, before a later opening sets
    // another.
    Port p(port, B230400);
    p.Send(kBootOn);
    p.Send(kReset);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  fs::path dir_;
};

TEST_F(PtyServer, ServesAWholeWriteAcrossReopensAndRecordsIt) {
  Sim sim(dir_);
  const std::string port = sim.Serve();
  ASSERT_FALSE(port.empty());
  // stdout holds nothing but the port path and a newline.
  EXPECT_EQ(ReadAll(dir_ / "stdout"), port + "\n");

  { Port find(port, B19200); }
  EnterBootMode(port);
  // The record is written at every reset, not only at the end.
  EXPECT_TRUE(WaitForFile(dir_ / "record.json", [](const std::string& json) {
    return json.find("\"bootResets\":1,") != std::string::npos;
  }));
  const Bytes payload = Payload(20);
  {
    // The boot ROM talk runs on a new opening at 9600: sync, erase, size 0 and 20, then 16 bytes
    // echoed, and finally the 4 remaining bytes echoed with 0xAA, 5 bytes in all.
    Port boot(port, B9600);
    ASSERT_EQ(boot.Talk(Repeat(0, 16), 1), Bytes{0x00});
    ASSERT_EQ(boot.Talk({0x55}, 1), Bytes{0xAA});
    ASSERT_EQ(boot.Talk({0x00}, 1), Bytes{0x00});
    ASSERT_EQ(boot.Talk({20}, 1), Bytes{20});
    ASSERT_EQ(boot.Talk(Bytes(payload.begin(), payload.begin() + 16), 16),
              Bytes(payload.begin(), payload.begin() + 16));
    ASSERT_EQ(boot.Talk(Bytes(payload.begin() + 16, payload.end()), 5),
              Cat({Bytes(payload.begin() + 16, payload.end()), {0xAA}}));
  }
  const Bytes block = Block(0x1A);  // 0x1A, 0x11 and 0x13 pass untouched
  {
    // The serial kernel answers at 19200 on yet another opening, and here needs no "abc".
    Port kernel(port, B19200);
    ASSERT_EQ(kernel.Talk({'U'}, 1), Bytes{'U'});
    ASSERT_EQ(kernel.Talk(Address(0x80), 3), Address(0x80));
    // The block goes out as eight 16-byte writes without waiting; one 0xAA follows the whole 128
    // bytes.
    for (std::size_t at = 0; at < 128; at += 16) {
      kernel.Send(Bytes(block.begin() + at, block.begin() + at + 16));
    }
    ASSERT_EQ(kernel.Receive(1), Bytes{0xAA});
    ASSERT_EQ(kernel.Talk({'W'}, 1), Bytes{'W'});
    ASSERT_EQ(kernel.Talk(Address(0x80), 4), Cat({Address(0x80), {Sum(block)}}));
    // The exit strings at 19200 cause a normal reset. The test waits for it in the record before
    // stopping the program, so the final record already holds it.
    kernel.Send(kBootOff);
    kernel.Send(kReset);
    EXPECT_TRUE(WaitForFile(dir_ / "record.json", [](const std::string& json) {
      return json.find("\"normalResets\":1,") != std::string::npos;
    }));
  }
  EXPECT_EQ(sim.Stop(), 0);

  const std::string json = ReadAll(dir_ / "record.json");
  // The record is checked in parts, because fields between them, such as the payload hash, are not
  // compared. The numbers are decimal: 128 is 0x80 and 57344 is 0xE000.
  for (const char* part :
       {"{\"bootResets\":1,\"normalResets\":1,\"controlStrings\":[{\"kind\":\"boot\",\"baud\":"
        "230400},{\"kind\":\"normal\",\"baud\":19200}],\"kernelPayloadSize\":20,",
        "\"blocksWritten\":[128],\"blocksVerified\":[128],\"garbledBytes\":0,\"flashSize\":"
        "57344,"}) {
    EXPECT_NE(json.find(part), std::string::npos) << json;
  }
  const std::string flash = ReadAll(dir_ / "flash.bin");
  ASSERT_EQ(flash.size(), 0xE000u);
  EXPECT_EQ(Bytes(flash.begin() + 0x80, flash.begin() + 0x100), block);
  // The bytes below the block stay 0xFF from the erase, since only 0x80 to 0x100 were written.
  EXPECT_EQ(Bytes(flash.begin(), flash.begin() + 0x80), Repeat(0xFF, 0x80));
}

TEST_F(PtyServer, BootRomBytesAtTheKernelSpeedGetNoAnswer) {
  Sim sim(dir_);
  const std::string port = sim.Serve();
  EnterBootMode(port);
  {
    Port wrong(port, B19200);
    // Sixteen zeros at 19200 must get no answer within 200 ms; the record then counts them as 16
    // garbled bytes, while the same bytes at 9600 synchronise.
    EXPECT_EQ(wrong.Talk(Repeat(0, 16), 1, 200).size(), 0u);
  }
  {
    Port right(port, B9600);
    EXPECT_EQ(right.Talk(Repeat(0, 16), 1), Bytes{0x00});
  }
  EXPECT_EQ(sim.Stop(), 0);
  EXPECT_NE(ReadAll(dir_ / "record.json").find("\"garbledBytes\":16,"), std::string::npos);
}

TEST_F(PtyServer, UnplugClosesThePortAndEndsWithTheRecord) {
  Sim sim(dir_);
  // unplug-after=23 equals the length of the boot string plus the reset string (12 + 11 bytes).
  // The program closes the port right after them, yet the record still shows the boot reset they
  // caused and all 23 bytes at 230400.
  const std::string port = sim.Serve({"--fault", "unplug-after=23"});
  {
    Port host(port, B230400);
    host.Send(kBootOn);
    host.Send(kReset);
    EXPECT_EQ(host.Receive(1).size(), 0u);
    EXPECT_TRUE(host.failed());  // the far end has gone
  }
  // The program ends by itself after the unplug, with exit status 0 and its record written.
  EXPECT_EQ(sim.Wait(), 0);
  const std::string json = ReadAll(dir_ / "record.json");
  EXPECT_NE(json.find("\"bootResets\":1,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"serialBytes\":23,\"serialBauds\":[{\"baud\":230400,\"bytes\":23}],"
                      "\"unplugged\":true"),
            std::string::npos)
      << json;
}

TEST_F(PtyServer, PaceHoldsTheEraseAnswerForTheEraseTime) {
  Sim sim(dir_);
  // --erase-ms 300 with --pace: the 0xAA for the erase request must arrive at least 300 ms after
  // the 0x55 is sent.
  const std::string port = sim.Serve({"--pace", "--erase-ms", "300"});
  EnterBootMode(port);
  Port boot(port, B9600);
  ASSERT_EQ(boot.Talk(Repeat(0, 16), 1), Bytes{0x00});
  const auto start = Clock::now();
  ASSERT_EQ(boot.Talk({0x55}, 1), Bytes{0xAA});
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
}

// A paced line hands the bytes to the robot one by one; a control string the
// host sent in one write must not leak its first bytes to a listening H8.
TEST_F(PtyServer, PaceLeaksNoControlStringBytesToTheH8) {
  // The second boot entry arrives while the boot ROM already listens at 9600. None of those 23
  // bytes may be counted as garbled, so both pairs must be taken as control strings whole, with
  // bootResets reaching 2.
  Sim sim(dir_);
  const std::string port = sim.Serve({"--pace"});
  EnterBootMode(port);
  // Again, with the boot ROM listening, as a write after an aborted one does.
  EnterBootMode(port);
  EXPECT_TRUE(WaitForFile(dir_ / "record.json", [](const std::string& json) {
    return json.find("\"bootResets\":2,") != std::string::npos;
  }));
  EXPECT_EQ(sim.Stop(), 0);
  const std::string json = ReadAll(dir_ / "record.json");
  EXPECT_NE(json.find("\"garbledBytes\":0,"), std::string::npos) << json;
}

TEST_F(PtyServer, HelpNamesEveryOptionAndFault) {
  Sim sim(dir_);
  // --help prints every mode, option and fault name to stdout and exits 0.
  sim.Start({"--help"});
  EXPECT_EQ(sim.Wait(), 0);
  const std::string help = ReadAll(dir_ / "stdout");
  for (const char* word : {"serial",
                           "uhid",
                           "gadget",
                           "--serial-number",
                           "--udc",
                           "make-kernels",
                           "--port-file",
                           "--record",
                           "--flash-dump",
                           "--flash-size",
                           "--pace",
                           "--erase-ms",
                           "--program-ms",
                           "--fault",
                           "no-sync",
                           "wrong-sync=",
                           "sync-at=",
                           "erase-zeros=",
                           "erase-answer=",
                           "download-answer=",
                           "kernel-echo=",
                           "write-fail=",
                           "write-answer=",
                           "no-write-answer=",
                           "bad-sum=",
                           "no-verify-answer=",
                           "bad-command-echo=",
                           "bad-address-echo=",
                           "hid-silent-after=",
                           "unplug-after="}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  Sim wrong(dir_);
  // An unknown fault makes the program exit with status 2 and print the same message
  // ParseFaultOption gives.
  wrong.Start({"serial", "--fault", "no-such-fault"});
  EXPECT_EQ(wrong.Wait(), 2);
  EXPECT_NE(ReadAll(dir_ / "stderr").find("unknown fault 'no-such-fault'"), std::string::npos);
}

// The data bytes of the S1 records at or above `base`, in address order.
Bytes S1Data(const std::string& text, std::uint32_t base) {
  // Reads S-record S1 lines. The count byte covers two address bytes, the data and one checksum
  // byte, so a line has count - 3 data bytes; the checksum is the ones' complement of the low byte
  // of the sum of count, both address bytes and the data. For count 5 the two data bytes sit at 8
  // and 10 and the checksum at 12. Other lines are skipped, and bytes below base are summed but
  // not kept. Kept bytes follow file order.
  Bytes data;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("S1", 0) != 0) continue;
    const int count = std::stoi(line.substr(2, 2), nullptr, 16);
    const std::uint32_t address = std::stoul(line.substr(4, 4), nullptr, 16);
    std::uint8_t sum = static_cast<std::uint8_t>(count + (address >> 8) + address);
    for (int i = 0; i < count - 3; ++i) {
      const auto b = static_cast<std::uint8_t>(std::stoi(line.substr(8 + 2 * i, 2), nullptr, 16));
      sum += b;
      if (address + i >= base) data.push_back(b);
    }
    const auto check =
        static_cast<std::uint8_t>(std::stoi(line.substr(8 + 2 * (count - 3), 2), nullptr, 16));
    EXPECT_EQ(static_cast<std::uint8_t>(~sum), check) << line;
  }
  return data;
}

TEST_F(PtyServer, MakeKernelsWritesBothStandIns) {
  Sim sim(dir_);
  sim.Start({"make-kernels", (dir_ / "kernels").string()});
  EXPECT_EQ(sim.Wait(), 0);
  // Only bytes at 0xF780 and above are compared; the serial kernel's must come to 1024 bytes, and
  // the two files must differ.
  const Bytes serial = S1Data(ReadAll(dir_ / "kernels" / kSerialKernelFile), 0xF780);
  const Bytes hid = S1Data(ReadAll(dir_ / "kernels" / kHidKernelFile), 0xF780);
  EXPECT_EQ(serial.size(), 1024u);
  EXPECT_EQ(serial, StandInKernelPayload(kSerialKernelFile));
  EXPECT_EQ(hid, StandInKernelPayload(kHidKernelFile));
  EXPECT_NE(serial, hid);
}

}  // namespace
}  // namespace kaviro::sim
