// When a write goes wrong, end to end: kaviro-cli against kaviro-sim with
// its faults, as a user meets them (a reader that goes away, a terminal
// that hangs up, a killed write, a port another program holds, every stage
// failing in turn), and kaviro-cli check, which must never erase.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "cli_fixture.h"

extern char** environ;

namespace kaviro::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Waits up to timeoutMs for done(); false when it never came.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

long long RecordNumber(const SimProcess& sim, const char* key) {
  const std::vector<long long> numbers = JsonNumbers(sim.RecordJson(), key);
  return numbers.empty() ? -1 : numbers.front();
}

// The line a terminal shows last: what follows the last line feed that is
// not the screen's end, from its last carriage return (the status line
// draws itself after one), without the erase-to-end sequence.
std::string LastScreenLine(std::string screen) {
  while (!screen.empty() && (screen.back() == '\n' || screen.back() == '\r')) screen.pop_back();
  std::string line = screen.substr(screen.find_last_of('\n') + 1);
  line = line.substr(line.find_last_of('\r') + 1);
  for (std::size_t at; (at = line.find("\x1b[K")) != std::string::npos;) line.erase(at, 3);
  return line;
}

class CliFailureTest : public CliTest {
 protected:
  // The end event of a --json run.
  nlohmann::json EndEvent() {
    const std::vector<nlohmann::json> events = Events(Out());
    return events.empty() ? nlohmann::json() : events.back();
  }
  std::vector<std::string> ErrLines() { return Lines(Err()); }

  // The program, the firmware and the kernel files copied where another
  // user may read them; the folder.
  fs::path SharedWithAnotherUser() {
    const fs::path shared = dir_ / "shared";
    fs::create_directories(shared);
    fs::copy_file(KAVIRO_CLI_PROGRAM, shared / "kaviro-cli", fs::copy_options::skip_existing);
    fs::copy_file(firmware_, shared / "firmware.mot", fs::copy_options::skip_existing);
    fs::copy(dir_ / "kernels", shared / "kernels",
             fs::copy_options::recursive | fs::copy_options::skip_existing);
    for (const fs::path& path : {dir_, shared, shared / "kernels"}) chmod(path.c_str(), 0755);
    return shared;
  }
  // Runs the shared kaviro-cli as nobody (uid and gid 65534, no other
  // group) with args; its exit status.
  int RunAsNobody(const std::vector<std::string>& args) {
    std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                        "--clear-groups",
                                        (dir_ / "shared" / "kaviro-cli").string()};
    command.insert(command.end(), args.begin(), args.end());
    return Finish(Spawn(command, dir_ / "out.txt", dir_ / "err.txt"));
  }
  static bool CanRunAsAnotherUser() {
    return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
  }
};

// `kaviro-cli write ... | head -3`: the reader goes away early; the write
// must still write and verify the whole flash and say so by its status.
TEST_F(CliFailureTest, AReaderThatGoesAwayDoesNotStopTheWrite) {
  const std::string port = StartSim();
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ / "err.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> args = Write({"--port", port, "--lang", "en"});
  args.insert(args.begin(), KAVIRO_CLI_PROGRAM);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  // Three lines, as `head -3` takes them, then the reader is gone.
  std::string read;
  char c;
  while (std::count(read.begin(), read.end(), '\n') < 3 && ::read(pipeEnds[0], &c, 1) == 1)
    read += c;
  close(pipeEnds[0]);
  EXPECT_EQ(Lines(read).size(), 3u) << read;
  EXPECT_EQ(Finish(pid), 0) << Err();
  ExpectWritten(0);
}

// An ssh session that drops sends SIGHUP, a service manager SIGTERM: either
// ends the write through the abort path, says so, frees the port, and the
// next write works.
TEST_F(CliFailureTest, HangUpOrTerminateAbortsAndTheNextWriteWorks) {
  const std::string port = StartSimWith({"--pace"});
  for (const int signal : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    const pid_t pid = Start(Write({"--port", port, "--lang", "en"}));
    ASSERT_TRUE(WaitFor([&] { return Contains(Out(), "Writing the firmware."); }, 30000)) << Out();
    const auto sent = Clock::now();
    kill(pid, signal);
    EXPECT_EQ(Finish(pid, 10000), 130) << Err();
    // Kept in the test report for whoever looks; timings are not asserted.
    RecordProperty(
        std::string("ms_to_exit_after_") + sigabbrev_np(signal),
        static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count()));
    ASSERT_FALSE(ErrLines().empty());
    // The notice names what came, not Ctrl-C for every signal.
    EXPECT_TRUE(Contains(Err(), std::string("Aborting (SIG") + sigabbrev_np(signal) + ")"))
        << Err();
    EXPECT_TRUE(ErrLines().back().starts_with("kaviro-cli: Aborted while writing at 0x")) << Err();
    EXPECT_EQ(Run(Write({"--port", port, "--lang", "en", "-q"})), 0) << Err();
  }
  ExpectWritten(0);
}

// On a terminal the status line is redrawn in place; whatever ends the
// write, the last line left on the screen is what happened, never a stale
// status, and the unanswered attempts show in the status as they pass.
TEST_F(CliFailureTest, OnATerminalTheLastLineSaysWhatHappened) {
  const struct {
    const char* name;
    std::vector<std::string> simOptions;
    bool interrupt;  // Ctrl-C once the blocks are being written
    int exit;
    std::string lastLine;  // its start; empty for the summary of a write
    std::string seenBefore;
  } rows[] = {
      {"the robot refuses a block",
       {"--fault", "write-fail=0x400"},
       false,
       1,
       "kaviro-cli: writing at 0x000400: the robot could not write the block (recv==0xff).",
       "\rwriting  ["},
      {"Ctrl-C while writing",
       {"--pace"},
       true,
       130,
       "kaviro-cli: Aborted while writing at 0x",
       "\rwriting  ["},
      {"two attempts unanswered, then written",
       {"--fault", "sync-at=3"},
       false,
       0,
       "",  // the summary, which names the port
       "\rno answer from the robot (attempt 2 of 22)  ["},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string port = StartSimWith(row.simOptions);
    int master = -1;
    const pid_t pid = SpawnCliOnTerminal(Write({"--port", port, "--lang", "en"}), 200, &master);
    ASSERT_GT(pid, 0);
    bool interrupted = false;
    const std::string screen = ReadScreen(master, [&](const std::string& sofar) {
      // The bar names the stage while the blocks go out.
      if (row.interrupt && !interrupted && Contains(sofar, "\rwriting  [")) {
        kill(pid, SIGINT);
        interrupted = true;
      }
    });
    EXPECT_EQ(Finish(pid, 10000), row.exit) << screen;
    EXPECT_TRUE(Contains(screen, row.seenBefore)) << screen;
    const std::string last = row.lastLine.empty() ? port + ": wrote and verified" : row.lastLine;
    EXPECT_TRUE(LastScreenLine(screen).starts_with(last))
        << "last line: " << LastScreenLine(screen) << "\nscreen:\n"
        << screen;
  }
}

// Ctrl-C while the H8 is being reset back into normal operation: the
// write had been verified by then, so it is reported as written.
TEST_F(CliFailureTest, AnInterruptDuringTheFinalResetStillReportsSuccess) {
  const std::string port = StartSim();
  const pid_t pid = Start(Write({"--port", port, "--lang", "en"}));
  ASSERT_TRUE(WaitFor([&] { return RecordNumber(*sims_[0], "normalResets") == 1; }, 30000));
  kill(pid, SIGINT);  // the write is in its last pause, after its last look at the flag
  EXPECT_EQ(Finish(pid), 0) << Err();
  EXPECT_TRUE(Contains(Err(), "The interrupt came during the last step: the write was completed."))
      << Err();
  EXPECT_FALSE(Contains(Err(), "The write was aborted.")) << Err();
  EXPECT_TRUE(Lines(Out()).back().starts_with(port + ": wrote and verified")) << Out();
  ExpectWritten(0);
}

// kill -9 leaves nothing behind that keeps another user from the port: a
// write by an ordinary user right after it succeeds.
TEST_F(CliFailureTest, AKilledWriteLeavesThePortToTheNextUser) {
  if (!CanRunAsAnotherUser()) GTEST_SKIP() << "needs root and setpriv to run as another user";
  const std::string port = StartSimWith({"--pace"});
  const pid_t killed = Start(Write({"--port", port, "--lang", "en"}));
  ASSERT_TRUE(WaitFor([&] { return Contains(Out(), "Writing the firmware."); }, 30000)) << Out();
  kill(killed, SIGKILL);
  EXPECT_EQ(Finish(killed), 128 + SIGKILL);

  const fs::path shared = SharedWithAnotherUser();
  chmod(port.c_str(), 0666);
  EXPECT_EQ(RunAsNobody({"write", (shared / "firmware.mot").string(), "--port", port,
                         "--kernel-dir", (shared / "kernels").string(), "--lang", "en", "-q"}),
            0)
      << Err();
  ExpectWritten(0);
}

// A port the user may not open, as a USB-serial device is for those outside
// its group: write and check stop before the robot is touched, name the
// group and how to join it.
TEST_F(CliFailureTest, APortWithoutPermissionNamesTheGroupToJoin) {
  if (!CanRunAsAnotherUser()) GTEST_SKIP() << "needs root and setpriv to run as another user";
  const group* dialout = getgrnam("dialout");
  if (!dialout) GTEST_SKIP() << "no group dialout on this machine";
  const std::string port = StartSim();
  ASSERT_EQ(chown(port.c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(chmod(port.c_str(), 0660), 0);
  const fs::path shared = SharedWithAnotherUser();
  const std::string kernels = (shared / "kernels").string();
  const std::string join = "add yourself to group dialout (sudo usermod -aG dialout $USER)";

  EXPECT_EQ(RunAsNobody({"write", (shared / "firmware.mot").string(), "--port", port,
                         "--kernel-dir", kernels, "--lang", "en"}),
            2);
  EXPECT_TRUE(Contains(Err(), "connecting: permission denied (cannot open '" + port +
                                  "': Permission denied). The robot was not touched: " + join))
      << Err();

  EXPECT_EQ(RunAsNobody({"check", "--port", port, "--kernel-dir", kernels, "--lang", "en"}), 2);
  EXPECT_TRUE(Contains(Err(), "FAIL  port " + port + ": cannot be opened")) << Err();
  EXPECT_TRUE(Contains(Err(), join)) << Err();
  EXPECT_TRUE(Contains(Err(), "FAIL  the robot was not asked")) << Err();

  sims_[0]->Stop();
  EXPECT_EQ(JsonNumbers(sims_[0]->RecordJson(), "serialBytes"), std::vector<long long>{0});
}

// A node only root may open (root:root 0600): no group would help, and root's
// group is never advised; the advice is sudo or a udev rule.
TEST_F(CliFailureTest, APortNoGroupMayOpenAdvisesNoGroup) {
  if (!CanRunAsAnotherUser()) GTEST_SKIP() << "needs root and setpriv to run as another user";
  const std::string port = StartSim();
  ASSERT_EQ(chown(port.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(port.c_str(), 0600), 0);
  const fs::path shared = SharedWithAnotherUser();
  const std::string kernels = (shared / "kernels").string();
  const std::string advice =
      "no group may read and write this port, so joining one would not "
      "help: write with sudo, or install a udev rule";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"write", (shared / "firmware.mot").string(), "--port", port,
                                 "--kernel-dir", kernels, "--lang", "en"},
        std::vector<std::string>{"check", "--port", port, "--kernel-dir", kernels, "--lang",
                                 "en"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(RunAsNobody(args), 2);
    EXPECT_TRUE(Contains(Err(), "permission denied")) << Err();
    EXPECT_TRUE(Contains(Err(), advice)) << Err();
    EXPECT_FALSE(Contains(Err(), "usermod")) << Err();
    EXPECT_FALSE(Contains(Err(), "group root")) << Err();
  }
  sims_[0]->Stop();
  EXPECT_EQ(JsonNumbers(sims_[0]->RecordJson(), "serialBytes"), std::vector<long long>{0});
}

// Every stage that can fail, and what the end says of it: the stage and a
// stable reason for scripts, the robot's state, and a line for people in
// either language that names the stage, the address, the reason and what
// to do next.
TEST_F(CliFailureTest, EachFailureSaysItsStageReasonAndNextStep) {
  const struct Row {
    const char* name;
    std::vector<std::string> faults;
    const char* stage;
    const char* reason;
    long long address;
    std::string en;  // the start of the English line
    std::string ja;  // the start of the Japanese one
    std::string nextEn, nextJa;
  } rows[] = {
      {"wrong synchronisation answer",
       {"wrong-sync=0x55"},
       "sync",
       "wrong-answer",
       -1,
       "synchronising: the robot gave an unexpected answer. The robot may be in boot mode, but "
       "its flash was not erased",
       "同期中: ロボットから想定外の応答がありました。",
       "check the cable and the power",
       "ケーブルと電源を確かめて"},
      {"erase answered wrongly",
       {"erase-answer=0x12"},
       "erase",
       "wrong-answer",
       -1,
       "erasing: the robot gave an unexpected answer. The robot is in boot mode and may be erased",
       "消去中: ロボットから想定外の応答がありました。ロボットはブートモードのままで",
       "write again",
       "もう一度書き込んで"},
      {"kernel echo wrong",
       {"kernel-echo=20"},
       "kernel",
       "wrong-answer",
       0xF790,
       "sending the writing program at 0x00f790: the robot gave an unexpected answer "
       "(send:0x",
       "書き込み用プログラムの転送中(0x00f790): ロボットから想定外の応答がありました(send:0x",
       "write again",
       "もう一度書き込んで"},
      {"write refused",
       {"write-fail=0x400"},
       "write",
       "write-refused",
       0x400,
       "writing at 0x000400: the robot could not write the block (recv==0xff).",
       "書き込み中(0x000400): ロボットがブロックを書き込めませんでした(recv==0xff)。",
       "write again",
       "もう一度書き込んで"},
      {"write unanswered",
       {"no-write-answer=0x400"},
       "write",
       "no-answer",
       0x400,
       "writing at 0x000400: no answer from the robot (!(s>0)).",
       "書き込み中(0x000400): ロボットから応答がありません(!(s>0))。",
       "check the cable and the power",
       "ケーブルと電源を確かめて"},
      {"wrong sum",
       {"bad-sum=0x1000"},
       "verify",
       "verify-mismatch",
       0x1000,
       "verifying at 0x001000: the flash does not hold what the file holds.",
       "ベリファイ中(0x001000): フラッシュの内容がファイルと一致しません。",
       "write again",
       "もう一度書き込んで"},
      {"verify unanswered",
       {"no-verify-answer=0x400"},
       "verify",
       "no-answer",
       0x400,
       "verifying at 0x000400: no answer from the robot.",
       "ベリファイ中(0x000400): ロボットから応答がありません。",
       "check the cable and the power",
       "ケーブルと電源を確かめて"},
      {"cable pulled",
       {"unplug-after=3000"},
       "write",
       "link-lost",
       -2,
       "writing at 0x000",
       "書き込み中(0x000",
       "plug the cable in again",
       "ケーブルをつなぎ直し"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A script's view: ids, not texts.
    std::string port = StartSim(row.faults);
    EXPECT_EQ(Run(Write({"--port", port, "--json", "--lang", "en"})), 1) << Err();
    const nlohmann::json end = EndEvent();
    EXPECT_EQ(end.value("result", ""), "failed") << end.dump();
    EXPECT_EQ(end.value("exit", 0), 1);
    EXPECT_EQ(end.value("stage", ""), row.stage) << end.dump();
    EXPECT_EQ(end.value("reason", ""), row.reason) << end.dump();
    EXPECT_EQ(end.value("robot", ""),
              row.stage == std::string("sync") ? "boot-mode" : "may-be-erased");
    if (row.address >= 0) {
      EXPECT_EQ(end.value("address", -1LL), row.address) << end.dump();
    }
    if (std::string(row.reason) == "link-lost") {
      EXPECT_EQ(end.value("errno", 0), EIO) << end.dump();
      // The pull shows on whichever of a read or a write meets it first.
      const std::string system = end.value("system", "");
      EXPECT_TRUE(Contains(system, "read from '" + port + "'") ||
                  Contains(system, "write to '" + port + "'"))
          << end.dump();
    }
    const std::string detail = end.value("detail", "");
    EXPECT_TRUE(detail.starts_with(row.en)) << detail;
    EXPECT_TRUE(Contains(detail, row.nextEn)) << detail;

    // A person's view, in Japanese: the last line says it all.
    port = StartSim(row.faults);
    EXPECT_EQ(Run(Write({"--port", port, "--lang", "ja"})), 1) << Err();
    const std::vector<std::string> err = ErrLines();
    ASSERT_GE(err.size(), 2u) << Err();
    EXPECT_TRUE(err.back().starts_with("kaviro-cli: " + row.ja)) << err.back();
    EXPECT_TRUE(Contains(err.back(), row.nextJa)) << err.back();
  }
}

// While the robot does not answer the synchronisation, every attempt says
// so as it passes, on a log and for a script.
TEST_F(CliFailureTest, EachUnansweredAttemptIsShown) {
  std::string port = StartSim({"sync-at=3"});
  EXPECT_EQ(Run(Write({"--port", port, "--lang", "en"})), 0) << Err();
  const std::vector<std::string> out = Lines(Out());
  const auto at = std::find(out.begin(), out.end(), "Synchronising with the H8 (attempt 1)");
  ASSERT_NE(at, out.end()) << Out();
  ASSERT_LT(at + 3, out.end());
  EXPECT_EQ(*(at + 1), "no answer from the robot (attempt 1 of 22)");
  EXPECT_EQ(*(at + 2), "no answer from the robot (attempt 2 of 22)");
  EXPECT_EQ(*(at + 3), "Erasing the H8's flash ROM.");

  port = StartSim({"sync-at=2"});
  EXPECT_EQ(Run(Write({"--port", port, "--json", "--lang", "ja"})), 0) << Err();
  std::vector<nlohmann::json> silent;
  for (const nlohmann::json& event : Events(Out()))
    if (event["event"] == "no-answer") silent.push_back(event);
  ASSERT_EQ(silent.size(), 1u);
  EXPECT_EQ(silent[0], (nlohmann::json{{"event", "no-answer"},
                                       {"stage", "sync"},
                                       {"attempt", 1},
                                       {"attempts", 22},
                                       {"text", "ロボットから応答がありません(1/22回目)"}}));
}

// Bytes on the line from before the boot ROM listens (noise of the reset,
// the last words of the old program) are no answer to the synchronisation.
TEST_F(CliFailureTest, BytesFromBeforeTheSynchronisationAreDropped) {
  const std::string port = StartSim({"reset-noise=0xAA:3"});
  EXPECT_EQ(Run(Write({"--port", port, "--lang", "en", "-q"})), 0) << Err();
  ExpectWritten(0);
}

// A write aborted while a slow robot erases, and a write right after it:
// the aborted erase's answer must not pass for the new synchronisation.
TEST_F(CliFailureTest, AWriteRightAfterOneAbortedDuringASlowEraseWorks) {
  const std::string port = StartSimWith({"--pace", "--erase-ms", "3000"});
  const pid_t first = Start(Write({"--port", port, "--lang", "en"}));
  ASSERT_TRUE(WaitFor([&] { return Contains(Out(), "Erasing the H8's flash ROM."); }, 30000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(first, SIGINT);
  EXPECT_EQ(Finish(first), 130) << Err();
  EXPECT_EQ(Run(Write({"--port", port, "--lang", "en", "-q"})), 0) << Err();
  ExpectWritten(0);
}

// Several robots, and the parent killed outright: each child goes on and
// finishes its write, instead of dying mid-flash on a broken pipe.
TEST_F(CliFailureTest, RobotsOutliveTheirParent) {
  const std::string first = StartSimWith({"--pace"});
  const std::string second = StartSimWith({"--pace"});
  const pid_t parent = Start(Write({"--port", first, "--port", second, "--lang", "en"}));
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string out = Out();
        return Contains(out, first + ": Writing") && Contains(out, second + ": Writing");
      },
      30000))
      << Out();
  kill(parent, SIGKILL);
  EXPECT_EQ(Finish(parent), 128 + SIGKILL);
  // A write to a port a child still writes to names the child by its lock,
  // and says to wait for it (or end it), not to close some other program.
  EXPECT_EQ(Run(Write({"--port", first, "--lang", "en"})), 2) << Err();
  EXPECT_TRUE(std::regex_search(Err(), std::regex("kaviro-cli \\(PID \\d+\\) is still writing to "
                                                  "this port: wait for it to end, or end it")))
      << Err();
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(WaitFor([&] { return RecordNumber(*sims_[i], "normalResets") == 1; }, 60000))
        << "robot " << i << " was not written to its end";
  }
  // The children close the ports as they end; then the flashes are final.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ExpectWritten(0);
  ExpectWritten(1);
}

// The port's lock held by one program (flock(1) here) while others merely
// have it open: the lock's holder is the one to close, the others are
// listed apart, in the text and (the holder) in the JSON.
TEST_F(CliFailureTest, TheLockHolderIsNamedAndOthersWithThePortOpenListed) {
  if (access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "no flock(1)";
  const std::string port = StartSim();
  const int opened = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(opened, 0);
  const pid_t locker =
      Spawn({"/usr/bin/flock", "-x", port, "sleep", "60"}, dir_ / "flock.out", dir_ / "flock.err");
  const std::string lockerName = "flock (PID " + std::to_string(locker) + ")";
  ASSERT_TRUE(WaitFor(
      [&] {
        return Run(Write({"--port", port, "--lang", "en"})) == 2 && Contains(Err(), lockerName);
      },
      10000))
      << Err();
  EXPECT_TRUE(Contains(Err(), "close " + lockerName + ", then write again.")) << Err();
  EXPECT_TRUE(Contains(Err(), "The port is also open in ")) << Err();
  EXPECT_TRUE(Contains(Err(), "(PID " + std::to_string(getpid()) + ")")) << Err();
  EXPECT_EQ(Run(Write({"--port", port, "--json", "--lang", "en"})), 2);
  const nlohmann::json end = EndEvent();
  EXPECT_EQ(end.value("reason", ""), "port-busy") << end.dump();
  EXPECT_EQ(end.value("holder_pid", 0L), static_cast<long>(locker)) << end.dump();
  kill(locker, SIGTERM);
  Finish(locker);
  close(opened);
}

// A block the robot refuses right above blocks it accepted is where its
// flash ends: writing again would end there again. The end says so, and
// what the robot holds now.
TEST_F(CliFailureTest, ABlockRefusedAboveAcceptedOnesIsTheFlashsEnd) {
  const std::string port = StartSimWith({"--flash-size", "0xE000"});
  // Data from 0xDF00 to 0xE07F: the blocks at 0xDF00 and 0xDF80 fit, 0xE000 does not.
  const fs::path big = dir_ / "big.mot";
  {
    std::ofstream out(big);
    for (unsigned address = 0xDF00; address < 0xE080; address += 16) {
      unsigned sum = 19 + (address >> 8) + (address & 0xFF);
      char line[64];
      std::snprintf(line, sizeof line, "S113%04X", address);
      std::string record = line;
      for (int i = 0; i < 16; ++i) {
        record += "5A";
        sum += 0x5A;
      }
      std::snprintf(line, sizeof line, "%02X", ~sum & 0xFF);
      out << record << line << "\n";
    }
    out << "S9030000FC\n";
  }
  firmware_ = big.string();
  EXPECT_EQ(Run(Write({"--port", port, "--flash-size", "0x10000", "--lang", "en"})), 1) << Err();
  EXPECT_TRUE(Contains(Err(),
                       "writing at 0x00e000: the robot's flash seems to end at 0x00e000: the "
                       "image is too big for this robot (recv==0xff). The robot is in boot mode, "
                       "its flash erased and written only below 0x00e000: write a firmware that "
                       "fits this robot's flash"))
      << Err();
  EXPECT_FALSE(Contains(Err(), "write again")) << Err();
  EXPECT_EQ(Run(Write({"--port", port, "--flash-size", "0x10000", "--json", "--lang", "ja"})), 1);
  const nlohmann::json end = EndEvent();
  EXPECT_EQ(end.value("reason", ""), "flash-end") << end.dump();
  EXPECT_EQ(end.value("robot", ""), "may-be-erased") << end.dump();
  EXPECT_TRUE(Contains(end.value("detail", ""), "0x00e000 で終わっているようです")) << end.dump();
  // What the end says the robot holds: the blocks below the refused one.
  sims_[0]->Stop();
  const std::vector<std::uint8_t> flash = sims_[0]->FlashDump();
  ASSERT_EQ(flash.size(), 0xE000u);
  EXPECT_TRUE(std::all_of(flash.begin() + 0xDF00, flash.end(),
                          [](std::uint8_t byte) { return byte == 0x5A; }));
}

// kaviro-cli check asks the robot without erasing it: the program a write
// put there is still there afterwards.
TEST_F(CliFailureTest, CheckLeavesTheFlashAsItWas) {
  const std::string port = StartSim();
  ASSERT_EQ(Run(Write({"--port", port, "--lang", "en", "-q"})), 0) << Err();
  ASSERT_EQ(
      Run({"check", "--port", port, "--kernel-dir", (dir_ / "kernels").string(), "--lang", "en"}),
      0)
      << Err();
  const std::vector<std::string> out = Lines(Out());
  ASSERT_FALSE(out.empty()) << Out();
  EXPECT_EQ(out.front(), "ok    port " + port + ": opens");
  EXPECT_TRUE(Contains(Out(), "ok    writing program: " +
                                  (dir_ / "kernels" / "write_19200_20100922.bin").string() + " ("))
      << Out();
  EXPECT_TRUE(Contains(Out(), "ok    the robot answered in boot mode (attempt 1)")) << Out();
  EXPECT_EQ(out.back(), "ok    Ready to write.");
  sims_[0]->Stop();
  const std::string record = sims_[0]->RecordJson();
  EXPECT_EQ(JsonNumbers(record, "erases"), std::vector<long long>{1});  // the write's only
  EXPECT_EQ(JsonNumbers(record, "bootResets"), std::vector<long long>{2});
  EXPECT_EQ(JsonNumbers(record, "normalResets"), std::vector<long long>{2});
  ExpectWritten(0);
}

// What check says of setups a write could not use: exit 2, the robot not
// asked at all.
TEST_F(CliFailureTest, CheckReportsUnusableSetupsWithTwo) {
  const std::string port = StartSim();
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  ScopedEnv home("HOME", empty.string()), data("XDG_DATA_HOME", empty.string());
  ScopedEnv noKernelDir("KAVIRO_KERNEL_DIR", "");
  const int holder = open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  const std::string kernels = (dir_ / "kernels").string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> want;  // in stderr
  } rows[] = {
      {"no such port",
       {"--port", (dir_ / "ttyNONE").string(), "--kernel-dir", kernels},
       {"FAIL  port " + (dir_ / "ttyNONE").string() + ": not found", "check the port name"}},
      {"not a serial port",
       {"--port", "/dev/null", "--kernel-dir", kernels},
       {"FAIL  port /dev/null: cannot be opened", "not a serial port"}},
      {"held by another program",
       {"--port", port, "--kernel-dir", kernels},
       {"FAIL  port " + port + ": cannot be opened", "(PID " + std::to_string(getpid()) + ")"}},
      {"no kernel file",
       {"--port", port, "--kernel-dir", empty.string()},
       {"write_19200_20100922.bin' was not found"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (std::string(row.name) == "held by another program") {
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    } else {
      flock(holder, LOCK_UN);
    }
    if (std::string(row.name) == "no kernel file" &&
        (fs::exists("/usr/share/kaviro") || fs::exists("/usr/local/share/kaviro"))) {
      continue;  // kernel files installed on this machine would be found
    }
    std::vector<std::string> args = {"check", "--lang", "en"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    EXPECT_EQ(Run(args), 2) << Err();
    for (const std::string& want : row.want) EXPECT_TRUE(Contains(Err(), want)) << Err();
    EXPECT_TRUE(Contains(Err(), "FAIL  the robot was not asked")) << Err();
  }
  close(holder);
  sims_[0]->Stop();
  EXPECT_EQ(JsonNumbers(sims_[0]->RecordJson(), "bootResets"), std::vector<long long>{0});
}

// Something that answers, but not the boot ROM: exit 1, nothing erased.
TEST_F(CliFailureTest, CheckWithAWrongAnswerExitsOne) {
  const std::string port = StartSim({"wrong-sync=0x3F"});
  EXPECT_EQ(Run({"check", "--port", port, "--kernel-dir", (dir_ / "kernels").string(), "--json",
                 "--lang", "en"}),
            1)
      << Err();
  const nlohmann::json end = EndEvent();
  EXPECT_EQ(end, (nlohmann::json{{"event", "end"}, {"result", "wrong-answer"}, {"exit", 1}}));
  sims_[0]->Stop();
  EXPECT_EQ(JsonNumbers(sims_[0]->RecordJson(), "erases"), std::vector<long long>{0});
  EXPECT_EQ(JsonNumbers(sims_[0]->RecordJson(), "normalResets"), std::vector<long long>{1});
}

}  // namespace
}  // namespace kaviro::testing
