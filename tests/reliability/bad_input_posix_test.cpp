// Bad inputs tried as a new user would, against the real kaviro-cli (and
// kaviro-sim on a pseudo-terminal): each ends with a clear message, and
// what was tried can be used again afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/serial.h"
#include "process_posix.h"

namespace kaviro::testing {
namespace {

namespace fs = std::filesystem;

struct Result {
  int exit = -1;
  std::string out, err;
};

class BadInputCli : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("kaviro-bad-input-") + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "k");
    // The sample firmware of the repository and stand-in kernels.
    sample_ = fs::path(KAVIRO_SOURCE_DIR) / "tools/sample-firmware.mot";
    Run({KAVIRO_SIM_PROGRAM, "make-kernels", (dir_ / "k").string()});
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result Run(const std::vector<std::string>& args) {
    Result r;
    const pid_t pid = Spawn(args, dir_ / "out.txt", dir_ / "err.txt");
    EXPECT_GT(pid, 0);
    r.exit = WaitExit(pid, 30000);
    r.out = ReadText(dir_ / "out.txt");
    r.err = ReadText(dir_ / "err.txt");
    return r;
  }
  Result Write(const std::string& firmware, const std::string& port) {
    return Run({KAVIRO_CLI_PROGRAM, "write", firmware, "--port", port, "--kernel-dir",
                (dir_ / "k").string(), "--lang", "en"});
  }

  fs::path dir_;
  fs::path sample_;
};

// Paths that hold no file to read stop before any port is touched (the
// port given is a pseudo-terminal nobody serves), with the system's reason.
TEST_F(BadInputCli, FirmwarePathsThatCannotBeReadStopAtOnceWithTheReason) {
  const fs::path longName = dir_ / (std::string(1000, 'x') + ".mot");
  struct Row {
    const char* what;
    std::string path;
    const char* reason;
  } rows[] = {
      {"a directory", dir_.string(), "Is a directory"},
      {"a name of 1000 characters", longName.string(), "File name too long"},
      {"no such file", (dir_ / "missing.mot").string(), "No such file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Result r = Write(row.path, "/dev/ptmx");
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A file picked by mistake, a log, a binary or Intel HEX, holds no data
// record: it would load as an empty image, erase the robot and write
// nothing. It stops before the robot is touched, saying what the file seems
// to be and what to do.
TEST_F(BadInputCli, AFileWithoutDataRecordsStopsBeforeTheRobot) {
  std::ofstream(dir_ / "log.txt") << "2026-12-13 starting\nSome text, not an S-record\n";
  {
    std::ofstream binary(dir_ / "program.bin", std::ios::binary);
    for (int i = 0; i < 100000; ++i) binary.put(static_cast<char>((i * 7919) >> 3));
  }
  std::ofstream(dir_ / "program.hex") << ":100000000C9434000C9446000C9446000C9446006A\r\n"
                                         ":00000001FF\r\n";
  SimProcess sim(dir_, {});
  ASSERT_FALSE(sim.port().empty());
  const std::string hex = (dir_ / "program.hex").string();
  const struct {
    const char* name;
    std::string hint;  // empty: none
  } rows[] = {
      {"log.txt", ""},
      {"program.bin", "It looks like a binary file: give the .mot file (S-record text)"},
      {"program.hex",
       "It looks like an Intel HEX file: convert it to S-records first (e.g. "
       "objcopy -I ihex -O srec '" +
           hex + "' '" + (dir_ / "program.mot").string() + "')."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Result r = Write((dir_ / row.name).string(), sim.port());
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("holds no S1, S2 or S3 record"), std::string::npos) << r.err;
    if (row.hint.empty()) {
      EXPECT_EQ(r.err.find("It looks like"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(row.hint), std::string::npos) << r.err;
    }
    EXPECT_NE(r.err.find("The robot was not touched."), std::string::npos) << r.err;
  }
  sim.Stop();
  EXPECT_EQ(JsonNumbers(sim.RecordJson(), "bootResets"), std::vector<long long>{0});
}

// A path of 1000 characters to a file that exists is an ordinary path.
TEST_F(BadInputCli, AThousandCharacterPathToAFileIsWritten) {
  fs::path deep = dir_;
  while (deep.string().size() < 1000) deep /= std::string(90, 'd');
  fs::create_directories(deep);
  const fs::path firmware = deep / "firmware.mot";
  fs::copy_file(sample_, firmware);
  ASSERT_GE(firmware.string().size(), 1000u);
  SimProcess sim(dir_, {});
  ASSERT_FALSE(sim.port().empty());
  const Result r = Write(firmware.string(), sim.port());
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_NE(r.out.find("The firmware has been written."), std::string::npos);
}

// A port another program holds (here with an exclusive lock, as kaviro-cli
// itself and most terminal programs take one) is refused with the robot not
// found and the system's reason; once it is let go, the next write works.
TEST_F(BadInputCli, APortAnotherProgramHoldsIsRefusedAndUsableAfterwards) {
  SimProcess sim(dir_, {});
  ASSERT_FALSE(sim.port().empty());
  const int held = open(sim.port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

  Result r = Write(sample_.string(), sim.port());
  EXPECT_EQ(r.exit, 2);  // nothing was touched
  EXPECT_NE(r.err.find("The robot was not found."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("busy"), std::string::npos) << r.err;
  // Who holds it, by name and number.
  EXPECT_NE(r.err.find("(PID " + std::to_string(getpid()) + ")"), std::string::npos) << r.err;

  close(held);
  r = Write(sample_.string(), sim.port());
  EXPECT_EQ(r.exit, 0) << r.err;
}

// A port argument that names no terminal (a typo'd device, the firmware
// file itself, a folder) is not called busy, nor a matter of the cable.
TEST_F(BadInputCli, APortThatIsNoTerminalIsNamedSo) {
  const std::string folder = sample_.parent_path().string();
  for (const std::string& port : {std::string("/dev/null"), sample_.string(), folder}) {
    SCOPED_TRACE(port);
    const Result r = Write(sample_.string(), port);
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("The robot was not found."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("this is not a serial port"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'" + port + "'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("give the robot's serial port"), std::string::npos) << r.err;
  }
}

// In process: a refused open leaves no descriptor behind, and the port
// opens again once the other holder lets go.
TEST(BadInputPort, ARefusedOpenHoldsNothing) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slave = ptsname(master);
  const int held = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  SetSerialPortPath(41, slave);

  const int before = OpenDescriptors();
  SerialHandle port;
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_FALSE(OpenComPort(false, &port, 41, nullptr));
    EXPECT_FALSE(port);
  }
  EXPECT_EQ(OpenDescriptors(), before);

  close(held);
  const int free = OpenDescriptors();
  EXPECT_TRUE(OpenComPort(true, &port, 41, nullptr));
  EXPECT_EQ(OpenDescriptors(), free + 1);
  port.reset();
  EXPECT_EQ(OpenDescriptors(), free);
  close(master);
}

}  // namespace
}  // namespace kaviro::testing
