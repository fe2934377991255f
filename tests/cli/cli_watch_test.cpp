// kaviro-cli write --watch end to end: virtual robots appear in a faked
// sysfs tree (the rescan finds them; udev cannot see such a tree) with
// their nodes leading to kaviro-sim, and go away again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <regex>
#include <thread>

#include "cli_fixture.h"
#include "fake_sysfs.h"
#include "process_posix.h"

extern char** environ;

namespace kaviro::testing {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

class WatchTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    system_ = std::make_unique<FakeSystem>(dir_ / "root");
    sys_ = std::make_unique<ScopedEnv>("KAVIRO_SYSFS_ROOT", system_->sys().string());
    dev_ = std::make_unique<ScopedEnv>("KAVIRO_DEV_ROOT", system_->dev().string());
  }
  void TearDown() override {
    if (cli_ > 0) Finish(cli_, 1000);
    CliTest::TearDown();
  }

  // Plugs in a robot: an FTDI adapter with this serial number at this place
  // on the bus, its node leading to the virtual robot sim.
  void Plug(const std::string& name, const std::string& usbPath, const std::string& serial,
            std::size_t sim) {
    system_->Node(name, sims_[sim]->port());
    system_->AddUsb(name, usbPath, "ftdi_sio", "0403", "6001", serial, "FT232R USB UART");
  }
  void Unplug(const std::string& name, const std::string& usbPath) {
    system_->RemoveUsb(name, usbPath);
  }
  std::string Dev(const std::string& name) const { return (system_->dev() / name).string(); }

  void StartWatch(const std::vector<std::string>& more) {
    std::vector<std::string> args = Write({"--watch", "--lang", "en"});
    args.insert(args.end(), more.begin(), more.end());
    cli_ = Start(args);
    ASSERT_GT(cli_, 0);
  }
  int End(int timeoutMs = 30000) {
    const int status = Finish(cli_, timeoutMs);
    cli_ = -1;
    return status;
  }

  // The events printed so far (complete lines only).
  std::vector<Json> EventsSoFar() {
    std::string text = Out();
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    return Events(text);
  }
  // Waits until an event matches; false after timeoutMs.
  bool WaitForEvent(const std::function<bool(const Json&)>& match, int timeoutMs = 20000) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < until) {
      for (const Json& event : EventsSoFar())
        if (match(event)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool WaitForResult(int robotId, int attempt, int timeoutMs = 20000) {
    return WaitForEvent(
        [&](const Json& e) {
          return e.value("event", "") == "result" && e.value("robot_id", 0) == robotId &&
                 e.value("attempt", 0) == attempt;
        },
        timeoutMs);
  }
  bool WaitForText(const std::string& part, int timeoutMs = 20000) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < until) {
      if (Contains(Out(), part) || Contains(Err(), part)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  static std::vector<Json> OfKind(const std::vector<Json>& events, const std::string& kind) {
    std::vector<Json> found;
    for (const Json& event : events)
      if (event.value("event", "") == kind) found.push_back(event);
    return found;
  }
  // How often the robot was reset into boot mode, that is, written to.
  long long BootResets(std::size_t sim) {
    sims_[sim]->Stop();
    const std::vector<long long> resets = JsonNumbers(sims_[sim]->RecordJson(), "bootResets");
    return resets.empty() ? -1 : resets.front();
  }

  std::unique_ptr<FakeSystem> system_;
  std::unique_ptr<ScopedEnv> sys_, dev_;
  pid_t cli_ = -1;
};

// Three robots plugged in one after another, each left plugged in: each is
// written once, the record has a line for each, and --count ends the watch.
TEST_F(WatchTest, ThreeRobotsOneAfterAnotherEachWrittenOnce) {
  for (int i = 0; i < 3; ++i) StartSim();
  const std::string log = (dir_ / "class.log").string();
  StartWatch({"--json", "--count", "3", "--log", log});
  Plug("ttyUSB0", "1-1", "A1", 0);
  ASSERT_TRUE(WaitForResult(1, 1)) << Out() << Err();
  // Several rescans with the first robot still there.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  Plug("ttyUSB1", "1-2", "A2", 1);
  ASSERT_TRUE(WaitForResult(2, 1)) << Out() << Err();
  Plug("ttyUSB2", "1-3", "A3", 2);
  EXPECT_EQ(End(), 0) << Err();

  const std::vector<Json> events = Events(Out());
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["event"], "watch");
  EXPECT_EQ(events.front()["sha256"], Sha256Sum(firmware_));
  const std::vector<Json> results = OfKind(events, "result");
  ASSERT_EQ(results.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i]["robot_id"], i + 1);
    EXPECT_EQ(results[i]["port"], Dev("ttyUSB" + std::to_string(i)));
    EXPECT_EQ(results[i]["serial"], "A" + std::to_string(i + 1));
    EXPECT_EQ(results[i]["location"], "1-" + std::to_string(i + 1));
    EXPECT_EQ(results[i]["result"], "written");
    EXPECT_EQ(results[i]["attempt"], 1);
    EXPECT_GT(results[i]["duration_ms"].get<int>(), 0);
  }
  // Every event about a robot says which.
  for (const Json& event : events) {
    const std::string kind = event["event"];
    if (kind != "watch" && kind != "tally" && kind != "end") {
      EXPECT_TRUE(event.contains("robot_id")) << event.dump();
    }
  }
  EXPECT_EQ(OfKind(events, "tally").back(),
            (Json{{"event", "tally"}, {"written", 3}, {"failed", 0}, {"writing", 0}}));
  EXPECT_EQ(events.back()["event"], "end");
  EXPECT_EQ(events.back()["exit"], 0);
  EXPECT_EQ(events.back()["written"], 3);

  // A line that names the columns, then one per robot with the reason id last.
  const std::vector<std::string> lines = Lines(ReadText(log));
  ASSERT_EQ(lines.size(), 4u) << ReadText(log);
  EXPECT_EQ(lines[0], "# time\tport\tserial\tresult\tseconds\tsha256\treason");
  const std::regex fields(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d\t([^\t]+)\t([^\t]+)\twritten\t\d+\.\d\t([0-9a-f]{64})\t-)");
  for (int i = 0; i < 3; ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i + 1], match, fields)) << lines[i + 1];
    EXPECT_EQ(match[1], Dev("ttyUSB" + std::to_string(i)));
    EXPECT_EQ(match[2], "A" + std::to_string(i + 1));
    EXPECT_EQ(match[3], Sha256Sum(firmware_));
  }
  for (std::size_t sim = 0; sim < 3; ++sim) {
    EXPECT_EQ(BootResets(sim), 1) << "robot " << sim << " was written more than once";
    ExpectWritten(sim);
  }
}

// Two robots plugged in at once are written side by side, each by a
// process of its own.
TEST_F(WatchTest, TwoAtOnceAreWrittenTogether) {
  StartSimWith({"--pace"});
  StartSimWith({"--pace"});
  StartWatch({"--json", "--count", "2"});
  Plug("ttyUSB0", "1-1", "A1", 0);
  Plug("ttyUSB1", "1-2", "A2", 1);
  EXPECT_EQ(End(60000), 0) << Err();
  const std::vector<Json> events = Events(Out());
  // Both started before either ended, and both went on at the same time.
  std::size_t firstResult = events.size(), started = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i]["event"] == "plugged") started += i < firstResult;
    if (events[i]["event"] == "result" && firstResult == events.size()) firstResult = i;
  }
  EXPECT_EQ(started, 2u);
  bool bothWriting = false;
  for (const Json& event : OfKind(events, "tally")) bothWriting |= event["writing"] == 2;
  EXPECT_TRUE(bothWriting);
  for (const Json& result : OfKind(events, "result")) EXPECT_EQ(result["result"], "written");
  ExpectWritten(0);
  ExpectWritten(1);
}

// A robot whose write fails is left alone while it stays plugged in, and
// written again once it is replugged: the same robot, a second attempt,
// and the watch ends well since that robot was written at last.
TEST_F(WatchTest, AFailedRobotIsWrittenAgainWhenReplugged) {
  StartSim({"write-fail=0x400"});
  StartSim();
  StartWatch({"--json", "--count", "1"});
  Plug("ttyUSB0", "1-1", "A1", 0);
  ASSERT_TRUE(WaitForResult(1, 1)) << Out() << Err();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(OfKind(EventsSoFar(), "plugged").size(), 1u) << "written again while still plugged in";
  Unplug("ttyUSB0", "1-1");
  ASSERT_TRUE(WaitForEvent([](const Json& e) { return e.value("event", "") == "unplugged"; }));
  // The same adapter back, now with a robot that works behind it.
  Plug("ttyUSB0", "1-1", "A1", 1);
  EXPECT_EQ(End(), 0) << Err();
  const std::vector<Json> results = OfKind(Events(Out()), "result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["robot_id"], 1);
  EXPECT_EQ(results[0]["result"], "failed");
  EXPECT_EQ(results[0]["reason"], "write-refused");
  EXPECT_EQ(results[1]["robot_id"], 1);
  EXPECT_EQ(results[1]["attempt"], 2);
  EXPECT_EQ(results[1]["result"], "written");
  ExpectWritten(1);
}

// A robot unplugged and plugged back in while it is being written: nothing
// starts while that write runs, and once it has ended (failed here) the
// robot is written again. The write in progress keeps the port it opened,
// as a program keeps a device open across a replug; the node leads to a
// robot that works once the adapter is back.
TEST_F(WatchTest, ARobotRepluggedDuringItsWriteIsWrittenAgainAfterIt) {
  StartSimWith({"--pace", "--fault", "bad-sum=0x400"});  // paced: it outlasts the replug
  StartSim();
  StartWatch({"--json", "--count", "1"});
  Plug("ttyUSB0", "1-1", "A1", 0);
  ASSERT_TRUE(WaitForEvent([](const Json& e) { return e.value("event", "") == "plugged"; }));
  system_->RemoveUsb("ttyUSB0", "1-1", true);
  ASSERT_TRUE(WaitForEvent([](const Json& e) { return e.value("event", "") == "unplugged"; }))
      << Out();
  // The write pass holds the port open to its end.
  ASSERT_TRUE(WaitForEvent([](const Json& e) { return e.value("stage", "") == "write"; }));
  fs::remove(system_->dev() / "ttyUSB0");
  Plug("ttyUSB0", "1-1", "A1", 1);
  // Several rescans with the robot back while its first write still runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const std::vector<Json> soFar = EventsSoFar();
  EXPECT_TRUE(OfKind(soFar, "result").empty()) << "the first write ended before the replug";
  EXPECT_EQ(OfKind(soFar, "plugged").size(), 1u) << "a second write while the first ran";
  EXPECT_EQ(End(), 0) << Err();
  const std::vector<Json> results = OfKind(Events(Out()), "result");
  ASSERT_EQ(results.size(), 2u) << Out();
  EXPECT_EQ(results[0]["result"], "failed");
  EXPECT_EQ(results[0]["reason"], "verify-mismatch");
  EXPECT_EQ(results[1]["robot_id"], 1);
  EXPECT_EQ(results[1]["attempt"], 2);
  EXPECT_EQ(results[1]["result"], "written") << results[1].dump();
  ExpectWritten(1);
}

// As people see it: a line per robot, the reason and the way to retry a
// failure, a device that is no robot left alone, and exit status 1 when a
// robot stayed unwritten.
TEST_F(WatchTest, LinesForPeopleAndAnUnrelatedDeviceLeftAlone) {
  StartSim({"write-fail=0x400"});
  StartSim();
  StartSim();  // behind the device that is no robot
  StartWatch({"--count", "1"});
  system_->AddOther("rfcomm0", sims_[2]->port());
  Plug("ttyUSB0", "1-1", "A1", 0);
  ASSERT_TRUE(WaitForText(Dev("ttyUSB0") + ": Unplug the robot")) << Out() << Err();
  Plug("ttyUSB1", "1-2", "B2", 1);
  EXPECT_EQ(End(), 1) << Err();

  const std::vector<std::string> out = Lines(Out());
  ASSERT_EQ(out.size(), 3u) << Out();
  const std::string time = R"(\d\d:\d\d:\d\d  )";
  // The explanation (stage, reason, state, next step), not the robot's words.
  EXPECT_TRUE(std::regex_match(
      out[0], std::regex(time + Dev("ttyUSB0") +
                         R"(  serial A1  failed  \d+\.\d s  writing at 0x000400: the robot could )"
                         R"(not write the block .*The robot is in boot mode and may be erased: )"
                         R"(write again\.)")))
      << out[0];
  EXPECT_TRUE(std::regex_match(
      out[1], std::regex(time + Dev("ttyUSB1") + R"(  serial B2  written  \d+\.\d s)")))
      << out[1];
  EXPECT_EQ(out[2], "1 written, 1 failed, 0 aborted; failed: " + Dev("ttyUSB0") +
                        " serial A1; devices left alone as no robot: 1; firmware SHA-256 " +
                        Sha256Sum(firmware_));
  const std::string err = Err();
  EXPECT_TRUE(Contains(err,
                       "kaviro-cli: Waiting for robots: each one plugged in gets "
                       "sample-firmware.mot (6144 bytes in 48 blocks). Ctrl-C ends the watch."))
      << err;
  EXPECT_TRUE(
      Contains(err, "kaviro-cli: " + Dev("rfcomm0") +
                        ": not a robot's port (--port auto would not choose it); left alone."))
      << err;
  EXPECT_TRUE(Contains(
      err, Dev("ttyUSB0") + ": Unplug the robot and plug it in again to write it again.\n"))
      << err;
  sims_[2]->Stop();
  EXPECT_EQ(JsonNumbers(sims_[2]->RecordJson(), "serialBytes"), std::vector<long long>{0})
      << "the device that is no robot was written to";
  ExpectWritten(1);
}

// Ctrl-C during a write aborts it as a single write is aborted, then the
// summary, then exit status 130.
TEST_F(WatchTest, CtrlCDuringAWriteAbortsItAndSums) {
  StartSim({"no-sync"});
  StartWatch({"-v"});
  Plug("ttyUSB0", "1-1", "A1", 0);
  // Synchronising: a second per unanswered attempt.
  ASSERT_TRUE(WaitForText(Dev("ttyUSB0") + ": no answer from the robot (attempt 1 of 22)"));
  kill(cli_, SIGINT);  // the watch alone; it passes the interrupt on
  EXPECT_EQ(End(10000), 130) << Err();
  std::vector<std::string> out = Lines(Out());
  ASSERT_GE(out.size(), 2u) << Out();
  out.erase(out.begin(), out.end() - 2);  // the lines of -v before them
  // The aborted robot's line says the state it is left in.
  EXPECT_TRUE(std::regex_match(
      out[0], std::regex(R"(\d\d:\d\d:\d\d  )" + Dev("ttyUSB0") +
                         R"(  serial A1  aborted  \d+\.\d s  Aborted while synchronising\. .*)"
                         R"(flash was not erased.*)")))
      << out[0];
  EXPECT_EQ(out[1], "0 written, 0 failed, 1 aborted; aborted: " + Dev("ttyUSB0") +
                        " serial A1; firmware SHA-256 " + Sha256Sum(firmware_));
  EXPECT_TRUE(Contains(Err(),
                       "kaviro-cli: Ending the watch (Ctrl-C): writes in progress stop at "
                       "their next exchange with the robot."))
      << Err();
}

// A signal other than Ctrl-C is named as it came, in the text and by id,
// by the watch and by the robot whose write it aborts.
TEST_F(WatchTest, ASignalIsNamedInTheInterruptEvents) {
  StartSim({"no-sync"});
  StartWatch({"--json"});
  Plug("ttyUSB0", "1-1", "A1", 0);
  ASSERT_TRUE(WaitForEvent([](const Json& event) {
    return event.value("event", "") == "status" && event.contains("robot_id");
  })) << Out();
  kill(cli_, SIGHUP);
  EXPECT_EQ(End(10000), 130) << Err();
  const std::vector<Json> interrupts = OfKind(Events(Out()), "interrupt");
  ASSERT_EQ(interrupts.size(), 2u) << Out();
  const auto& watch = interrupts[0].contains("robot_id") ? interrupts[1] : interrupts[0];
  const auto& robot = interrupts[0].contains("robot_id") ? interrupts[0] : interrupts[1];
  EXPECT_EQ(watch["signal"], "sighup");
  EXPECT_EQ(watch["text"],
            "Ending the watch (SIGHUP): writes in progress stop at their next exchange with the "
            "robot.");
  EXPECT_EQ(robot["signal"], "sighup");
  EXPECT_TRUE(Contains(robot.value("text", ""), "Aborting (SIGHUP)")) << robot.dump();
  const std::vector<Json> results = OfKind(Events(Out()), "result");
  ASSERT_EQ(results.size(), 1u) << Out();
  EXPECT_EQ(results[0]["result"], "aborted");
}

// On a terminal the tally stands in a status line below the robots' lines,
// redrawn in place, and goes before the summary.
TEST_F(WatchTest, TheTallyIsAStatusLineOnATerminal) {
  StartSim();
  int master = -1;
  const pid_t pid =
      SpawnCliOnTerminal(Write({"--watch", "--count", "1", "--lang", "en"}), 120, &master);
  ASSERT_GT(pid, 0);
  std::string screen;
  char buffer[4096];
  bool plugged = false;
  for (;;) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 200) == 0) {
      if (!plugged && Contains(screen, "waiting for robots")) {
        Plug("ttyUSB0", "1-1", "A1", 0);
        plugged = true;
      }
      continue;
    }
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    screen.append(buffer, static_cast<std::size_t>(n));
  }
  close(master);
  EXPECT_EQ(Finish(pid, 10000), 0) << screen;
  EXPECT_TRUE(
      Contains(screen, "\rwritten 0, failed 0, writing 0  waiting for robots (Ctrl-C ends)\x1b[K"))
      << screen;
  EXPECT_TRUE(Contains(screen, "\rwritten 0, failed 0, writing 1: ttyUSB0")) << screen;
  // The status line goes before each line printed and before the summary.
  EXPECT_TRUE(
      std::regex_search(screen, std::regex("\r\x1b\\[K\\d\\d:\\d\\d:\\d\\d  " + Dev("ttyUSB0") +
                                           "  serial A1  written  \\d+\\.\\d s\r\n")))
      << screen;
  EXPECT_TRUE(Contains(screen, "\r\x1b[K1 written, 0 failed, 0 aborted; firmware SHA-256 " +
                                   Sha256Sum(firmware_) + "\r\n"))
      << screen;
  ExpectWritten(0);
}

// The watch's row of the table of modes (docs/CLI.md): for each output,
// a robot written (--count 1 ends the watch), or a robot that fails at
// 0x400 and then one written (exit 1: one robot tried was not written).
TEST_F(WatchTest, OneOutputStandardForEveryMode) {
  enum class Output { kTerminal, kPiped, kQuiet, kVerbose, kJson };
  const char* const names[] = {"terminal", "piped", "-q", "-v", "--json"};
  for (const Output output :
       {Output::kTerminal, Output::kPiped, Output::kQuiet, Output::kVerbose, Output::kJson}) {
    for (const bool fail : {false, true}) {
      SCOPED_TRACE(std::string(names[static_cast<int>(output)]) + (fail ? ", failed" : ""));
      sims_.clear();
      // A bus of its own per row; the old one's variables go first.
      sys_.reset();
      dev_.reset();
      system_ = std::make_unique<FakeSystem>(
          dir_ / ("root-" + std::to_string(fail) + names[static_cast<int>(output)]));
      sys_ = std::make_unique<ScopedEnv>("KAVIRO_SYSFS_ROOT", system_->sys().string());
      dev_ = std::make_unique<ScopedEnv>("KAVIRO_DEV_ROOT", system_->dev().string());
      StartSim({"write-fail=0x400"});
      StartSim();
      std::vector<std::string> args = Write({"--watch", "--count", "1", "--lang", "en"});
      if (output == Output::kQuiet) args.push_back("-q");
      if (output == Output::kVerbose) args.push_back("-v");
      if (output == Output::kJson) args.push_back("--json");
      // The failing robot first when the row fails; the good one once it ended.
      bool first = false, second = false;
      const auto plug = [&](const std::string& seen) {
        if (!first && Contains(seen, output == Output::kJson ? "\"watch\"" : "")) {
          first = true;
          if (fail) {
            Plug("ttyUSB0", "1-1", "A1", 0);
            return;
          }
        }
        const bool failedShown =
            Contains(seen, output == Output::kJson ? "\"result\"" : "failed  ");
        if (first && !second && (!fail || failedShown)) {
          second = true;
          Plug("ttyUSB1", "1-2", "A2", 1);
        }
      };
      std::vector<std::string> out, err;
      const int exit = fail ? 1 : 0;
      if (output == Output::kTerminal) {
        int master = -1;
        const pid_t pid = SpawnCliOnTerminal(args, 120, &master);
        ASSERT_GT(pid, 0);
        const std::string screen = ReadScreen(master, plug);
        ASSERT_EQ(Finish(pid, 10000), exit) << screen;
        EXPECT_TRUE(Contains(screen, "\rwritten 0, failed 0, writing 1: ")) << screen;
        out = ScreenLines(screen);
        err = out;
      } else {
        cli_ = Start(args);
        ASSERT_GT(cli_, 0);
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (!second && Clock::now() < until) {
          plug(Out() + Err());
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(End(), exit) << Err() << Out();
        out = Lines(Out());
        err = Lines(Err());
      }
      const std::string summary =
          std::string(fail ? "1 written, 1 failed" : "1 written, 0 failed") + ", 0 aborted" +
          (fail ? "; failed: " + Dev("ttyUSB0") + " serial A1" : "") + "; firmware SHA-256 " +
          Sha256Sum(firmware_);
      if (output == Output::kJson) {
        EXPECT_TRUE(err.empty()) << Err();
        const std::vector<Json> events = Events(Out());
        const std::vector<Json> results = OfKind(events, "result");
        ASSERT_EQ(results.size(), fail ? 2u : 1u) << Out();
        if (fail) {
          EXPECT_EQ(results[0]["reason"], "write-refused") << results[0].dump();
          EXPECT_EQ(results[0]["robot"], "may-be-erased") << results[0].dump();
          EXPECT_TRUE(Contains(results[0].value("detail", ""), "writing at 0x000400"));
        }
        EXPECT_EQ(results.back()["result"], "written");
        EXPECT_EQ(results.back()["port"], Dev("ttyUSB1"));
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back()["event"], "end");
        EXPECT_EQ(events.back()["exit"], exit);
        continue;
      }
      // The summary last.
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out.back(), summary) << Out();
      // A line per robot ended (in -q only the robot not written).
      const std::size_t writtenLines = CountLines(out, Dev("ttyUSB1") + "  serial A2  written  ");
      EXPECT_EQ(writtenLines, output == Output::kQuiet ? 0u : 1u) << Out();
      if (fail) {
        // The explanation, with the robot's state and the next step, never
        // the robot's own words; how to write it again on stderr.
        EXPECT_EQ(CountLines(out, Dev("ttyUSB0") + "  serial A1  failed  "), 1u) << Out();
        EXPECT_EQ(CountLines(out, "writing at 0x000400: the robot could not write the block"), 1u)
            << Out();
        EXPECT_EQ(CountLines(out, "may be erased: write again."), 1u) << Out();
        EXPECT_EQ(CountLines(out, "(Address:"), 0u) << Out();
        EXPECT_EQ(CountLines(err, "Unplug the robot and plug it in again"),
                  output == Output::kQuiet ? 0u : 1u)
            << Err();
      }
      // Every status of every write with -v, far fewer without.
      const std::size_t statuses = CountLines(out, Dev("ttyUSB1") + ": ");
      if (output == Output::kVerbose) {
        EXPECT_GT(statuses, 30u) << Out();
      } else {
        EXPECT_EQ(statuses, 0u) << Out();
      }
    }
  }
}

TEST_F(WatchTest, StopsBeforeWaitingWhenSomethingIsWrong) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"--port", "/dev/ttyUSB0"}, "--port and --watch exclude each other"},
      {{"--count", "0"}, "--count takes a number of robots from 1 on, not '0'"},
      {{"--bridge", "/dev/hidraw0"}, "--bridge and --watch exclude each other"},
      {{"--log", dir_.string()}, "cannot append to the log '" + dir_.string() + "'"},
      // The checks of a single write, made once before any robot is waited for.
      {{"--flash-size", "0x800"}, "The image does not fit the flash"},
  };
  // The watch announces itself on stderr once its checks have passed.
  const std::string waiting = "Waiting for robots";
  for (const auto& row : rows) {
    std::vector<std::string> args = Write({"--watch", "--lang", "en"});
    args.insert(args.end(), row.args.begin(), row.args.end());
    EXPECT_EQ(Run(args), 2) << ::testing::PrintToString(row.args);
    EXPECT_TRUE(Contains(Err(), row.err)) << Err();
    EXPECT_FALSE(Contains(Out() + Err(), waiting)) << Out() << Err();
  }
  EXPECT_EQ(Run(Write({"--count", "2", "--port", "/dev/null"})), 2);
  EXPECT_TRUE(Contains(Err(), "--count requires --watch")) << Err();
  if (fs::exists("/usr/share/kaviro/write_19200_20100922.bin") ||
      fs::exists("/usr/local/share/kaviro/write_19200_20100922.bin")) {
    GTEST_SKIP() << "kernel files are installed on this machine";
  }
  const fs::path noKernels = dir_ / "no-kernels";
  fs::create_directories(noKernels);
  ScopedEnv xdg("XDG_DATA_HOME", noKernels.string()), noKernelDir("KAVIRO_KERNEL_DIR", "");
  EXPECT_EQ(
      Run({"write", firmware_, "--watch", "--kernel-dir", noKernels.string(), "--lang", "en"}), 2);
  EXPECT_TRUE(Contains(Err(), "Could not read the writing program file")) << Err();
  EXPECT_FALSE(Contains(Out() + Err(), waiting)) << Out() << Err();
}

}  // namespace
}  // namespace kaviro::testing
