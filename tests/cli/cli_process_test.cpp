// kaviro-cli as a user or a script runs it: against kaviro-sim on
// pseudo-terminals, on a faked sysfs, on a terminal of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "cli_fixture.h"
#include "fake_sysfs.h"
#include "image/image.h"
#include "process_posix.h"

// Runs kaviro-cli as its own process through the CliTest fixture and checks what it prints, the
// events it writes with --json, and its exit codes: 0 when written, 1 when a write fails, 2 for
// bad usage or an unreadable file, and 130 after an interrupt. StartSim supplies ports backed by
// the simulated robot, and its options shape how that robot behaves. FakeSystem, with
// KAVIRO_SYSFS_ROOT and KAVIRO_DEV_ROOT pointing at it, gives the ports command and --port auto a
// device tree to read. After each Run, Out() and Err() hold that run's stdout and stderr. Start
// and Finish split a run so that a signal can be sent while it is going.
extern char** environ;

namespace kaviro::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The first event must be the kernel-file status and the last the end event. The loop leaves out
// the end and tallies the other events by kind.
TEST_F(CliTest, JsonEventsFollowAWholeWrite) {
  const std::string port = StartSim();
  ASSERT_EQ(Run(Write({"--port", port, "--json", "--lang", "en"})), 0) << Err();
  EXPECT_EQ(Err(), "");
  const std::vector<nlohmann::json> events = Events(Out());
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (nlohmann::json{{"event", "status"},
                                            {"stage", "kernel-file"},
                                            {"text", "Loading the writing program."}}));
  // The end carries the summary's figures: 48 blocks written, 55 blank.
  nlohmann::json end = events.back();
  // ms is the elapsed time, so it changes from run to run. It is only checked for being
  // non-negative, then erased so the rest of the end event can be compared whole.
  EXPECT_GE(end.at("ms").get<int>(), 0);
  end.erase("ms");
  EXPECT_EQ(end, (nlohmann::json{{"event", "end"},
                                 {"result", "written"},
                                 {"exit", 0},
                                 {"stage", "done"},
                                 {"robot", "written"},
                                 {"device", port},
                                 {"bytes", 48 * 128},
                                 {"blocks", 48},
                                 {"blank_blocks", 55}}));
  EXPECT_EQ(events[events.size() - 2]["text"], "The firmware has been written.");
  // range holds the length of the bar from the latest progress event. It starts at -1, so a step
  // that arrives before any progress event fails the check below.
  int range = -1, steps = 0, resets = 0;
  std::set<std::string> stages;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    const nlohmann::json& event = events[i];
    const std::string kind = event.at("event");
    // Taking the stage from every event fails the test if any event lacks one. Collecting them
    // shows that each of the nine stages was announced.
    stages.insert(event.at("stage").get<std::string>());  // every event says where the write is
    if (kind == "progress") {
      range = event.at("range").get<int>();
      EXPECT_GT(event.at("step").get<int>(), 0);
      ++resets;
    } else if (kind == "step") {
      ++steps;
      EXPECT_GE(range, 0) << "a step before any progress reset";
      EXPECT_LE(event.at("position").get<int>(), range);
    } else {
      EXPECT_EQ(kind, "status") << event.dump();  // no warning in a good write
      EXPECT_TRUE(event.at("text").is_string());
    }
  }
  EXPECT_EQ(stages, (std::set<std::string>{"kernel-file", "connect", "sync", "erase", "kernel",
                                           "write", "verify", "leave-boot", "done"}));
  EXPECT_GE(resets, 4);  // synchronisation, erase, kernel, write, verify
  // Steps are thinned to about one per tenth of each bar.
  EXPECT_GT(steps, 20);
  // With about ten steps per bar, the five bars named above give about 50 steps, well inside these
  // bounds.
  EXPECT_LT(steps, 80);
  ExpectWritten(0);
}

// write-fail=0x400 makes the simulated robot refuse the block at 0x400. The rows show the order of
// precedence: --lang beats both variables, LANGUAGE beats LANG, and LANGUAGE is ignored when LANG
// is the C locale.
TEST_F(CliTest, FailureExitsOneWithTheMessageInTheChosenLanguage) {
  const std::string port = StartSim({"write-fail=0x400"});
  const std::string en =
      "kaviro-cli: Writing the firmware failed. (Address:0x     400)\n"
      "kaviro-cli: writing at 0x000400: the robot could not write the block (recv==0xff). The "
      "robot is in boot mode and may be erased: write again.\n";
  const std::string ja =
      "kaviro-cli: ファームウェアの書き込みに失敗しました。(Address:0x     400)\n"
      "kaviro-cli: 書き込み中(0x000400): ロボットがブロックを書き込めませんでした(recv==0xff)。"
      "ロボットはブートモードのままで、消去されている可能性があります: "
      "もう一度書き込んでください。\n";
  const struct {
    const char* lang;      // LANG
    const char* language;  // LANGUAGE
    std::vector<std::string> options;
    std::string want;
  } rows[] = {
      {"C.UTF-8", "", {"--lang", "en"}, en},
      {"C.UTF-8", "", {}, en},
      {"ja_JP.UTF-8", "", {}, ja},
      {"ja_JP.UTF-8", "", {"--lang", "en"}, en},
      {"C", "", {"--lang", "ja"}, ja},
      {"en_US.UTF-8", "ja:en", {}, ja},  // LANGUAGE before LANG
      {"ja_JP.UTF-8", "en", {}, en},
      {"C", "ja", {}, en},  // but not in the C locale
  };
  // LC_ALL and LC_MESSAGES take precedence over LANG in locale lookup. They are emptied for the
  // whole loop so that values inherited from the test's environment cannot decide the language.
  ScopedEnv noLcAll("LC_ALL", ""), noLcMessages("LC_MESSAGES", "");
  for (const auto& row : rows) {
    ScopedEnv lang("LANG", row.lang), language("LANGUAGE", row.language);
    std::vector<std::string> args = Write({"--port", port});
    args.insert(args.end(), row.options.begin(), row.options.end());
    EXPECT_EQ(Run(args), 1) << row.lang;
    EXPECT_EQ(Err(), row.want) << row.lang;
    // stdout ends with the robot's raw words, recv==0xff. The two explained lines go to stderr,
    // which is compared in full.
    EXPECT_EQ(Lines(Out()).back(), "recv==0xff");
  }
}

// Exit 2 and an empty stdout must hold for every destination: one port, two ports, or the HID
// bridge. With --json, the same failure becomes a single end event whose text names the file.
TEST_F(CliTest, UnreadableFileExitsTwoAndNamesIt) {
  const std::string missing = (dir_ / "missing.mot").string();
  const std::vector<std::vector<std::string>> rows = {
      {"write", missing, "--port", "/dev/null"},
      {"write", missing, "--port", "/dev/null", "--port", "/dev/zero"},  // several robots
      {"write", missing, "--hid"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(Run(row), 2) << ::testing::PrintToString(row);
    EXPECT_TRUE(Contains(Err(), missing)) << Err();
    EXPECT_TRUE(Contains(Err(), "No such file")) << Err();
    EXPECT_EQ(Out(), "");
  }
  EXPECT_EQ(Run({"write", missing, "--port", "/dev/null", "--json"}), 2);
  const std::vector<nlohmann::json> events = Events(Out());
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "end");
  EXPECT_EQ(events[0]["exit"], 2);
  EXPECT_TRUE(Contains(events[0]["text"], missing));
}

// The rows cover the same port twice, an unknown language, --port together with --hid, an unknown
// option, an unknown command, and no arguments at all. --help for each command and --version must
// instead exit 0 and print to stdout.
TEST_F(CliTest, RefusesBadUsageWithTwo) {
  const std::vector<std::vector<std::string>> rows = {
      {"write", firmware_, "--port", "/dev/a", "--port", "/dev/a"},  // the same robot twice
      {"write", firmware_, "--port", "/dev/a", "--lang", "fr"},
      {"write", firmware_, "--port", "/dev/a", "--hid"},
      {"ports", "--bogus"},
      {"bogus"},
      {},
  };
  for (const auto& row : rows) EXPECT_EQ(Run(row), 2) << ::testing::PrintToString(row);
  for (const char* command : {"write", "ports", "image"}) {
    EXPECT_EQ(Run({command, "--help"}), 0);
    EXPECT_TRUE(Contains(Out(), std::string("usage: kaviro-cli ") + command)) << Out();
  }
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_TRUE(Contains(Out(), "kaviro-cli ")) << Out();
}

// With two ports, each line carries its robot's port as a prefix. The total goes last and names
// the failed ports and the SHA-256 of the firmware file, not the robot's message.
TEST_F(CliTest, TwoRobotsAtOnceOneFailing) {
  const std::string good = StartSim();
  const std::string bad = StartSim({"write-fail=0x400"});
  EXPECT_EQ(Run(Write({"--port", good, "--port", bad, "--lang", "en"})), 1) << Err();
  const std::vector<std::string> out = Lines(Out());
  ASSERT_FALSE(out.empty());
  // The total names the robots and the firmware they got, not the robot's words.
  EXPECT_EQ(out.back(),
            "1 of 2 robots written; failed: " + bad + "; firmware SHA-256 " + Sha256Sum(firmware_));
  for (const std::string& port : {good, bad}) {
    EXPECT_NE(std::find(out.begin(), out.end(), port + ": Loading the writing program."), out.end())
        << port;
  }
  EXPECT_NE(std::find(out.begin(), out.end(), good + ": The firmware has been written."),
            out.end());
  EXPECT_TRUE(Contains(Err(), bad + ": writing at 0x000400: ")) << Err();
  // The raw "(Address:" line that a single failing robot prints is not passed on. The good robot
  // stays entirely off stderr.
  EXPECT_FALSE(Contains(Err(), "(Address:")) << Err();
  // 6144 bytes is 48 blocks of 128 bytes, the same figures as the single-robot end event.
  EXPECT_TRUE(Contains(Out(), good + ": wrote and verified 6144 bytes")) << Out();
  EXPECT_FALSE(Contains(Err(), good)) << Err();

  // The same for a script: the children's events with their port, then the end.
  EXPECT_EQ(Run(Write({"--port", good, "--port", bad, "--json", "--lang", "en"})), 1) << Err();
  const std::vector<nlohmann::json> events = Events(Out());
  ASSERT_FALSE(events.empty());
  // Every event except the last must carry a port. ends keeps each port's own end event. The last
  // event is the parent's end, with the written and robots counts.
  std::map<std::string, nlohmann::json> ends;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    const std::string port = events[i].at("port");
    EXPECT_TRUE(port == good || port == bad) << events[i].dump();
    if (events[i]["event"] == "end") ends[port] = events[i];
  }
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[good]["result"], "written");
  EXPECT_EQ(ends[bad]["result"], "failed");
  EXPECT_EQ(ends[bad]["exit"], 1);
  EXPECT_EQ(events.back()["event"], "end");
  EXPECT_EQ(events.back()["exit"], 1);
  EXPECT_EQ(events.back()["written"], 1);
  EXPECT_EQ(events.back()["robots"], 2);
  ExpectWritten(0);
}

// Ctrl-C, or a signal, reaches every robot: each aborts as one robot's own
// write would, and says what came to the parent, not Ctrl-C for everything.
TEST_F(CliTest, AnInterruptReachesEveryRobotAndExits130) {
  // SIGINT is reported as Ctrl-C and SIGTERM by its name. Each robot's abort line must name the
  // signal that was actually sent to the parent.
  for (const auto& [signal, name] :
       {std::pair{SIGINT, std::string("Ctrl-C")}, std::pair{SIGTERM, std::string("SIGTERM")}}) {
    SCOPED_TRACE(name);
    // no-sync keeps the simulated robot from answering, so both writes are still synchronising
    // when the signal arrives, as the expected "Aborted while synchronising" requires.
    const std::string first = StartSim({"no-sync"});
    const std::string second = StartSim({"no-sync"});
    const pid_t cli = Start(Write({"--port", first, "--port", second, "--lang", "en"}));
    ASSERT_GT(cli, 0);
    const auto start = Clock::now();
    // Polls for up to ten seconds until both ports have printed Synchronising, then waits another
    // 300 ms before sending the signal.
    while (Clock::now() - start < std::chrono::seconds(10)) {
      const std::string out = Out();
      if (Contains(out, first + ": Synchronising") && Contains(out, second + ": Synchronising"))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(cli, signal);  // the parent only: it passes the interrupt on
    // Both signals give exit 130, which must come within 5000 ms.
    EXPECT_EQ(Finish(cli, 5000), 130);
    EXPECT_EQ(Lines(Out()).back(), "0 of 2 robots written; aborted: " + first + ", " + second +
                                       "; firmware SHA-256 " + Sha256Sum(firmware_));
    // Each robot's state, as one robot's own abort says it.
    for (const std::string& port : {first, second}) {
      EXPECT_TRUE(Contains(Err(), port + ": Aborting (" + name + ")")) << Err();
      EXPECT_TRUE(Contains(Err(), port + ": Aborted while synchronising.")) << Err();
    }
  }
}

// The expected listing sorts ports by name, comparing numbers as numbers, so ttyS2 comes before
// ttyS10. It leaves out ttyS3, whose port is absent, and marks the USB-serial ports with *.
TEST_F(CliTest, PortsListsWhatSysfsKnows) {
  FakeSystem system(dir_ / "root");
  system.AddUsb("ttyUSB0", "1-2", "ftdi_sio", "0403", "6001", "A50285BI", "FT232R USB UART");
  system.AddUsb("ttyACM0", "1-3", "cdc_acm", "2341", "0043", "7523", "Uno");
  system.AddUart("ttyS10", "pnp0/00:02", false);
  system.AddUart("ttyS2", "pnp0/00:01", false);
  system.AddUart("ttyS3", "platform/serial8250", true);  // a place for a port that is not there
  ScopedEnv sys("KAVIRO_SYSFS_ROOT", system.sys().string());
  ScopedEnv dev("KAVIRO_DEV_ROOT", system.dev().string());
  const std::string d = system.dev().string();

  ASSERT_EQ(Run({"ports"}), 0) << Err();
  const std::vector<std::string> out = Lines(Out());
  // The first five lines are the heading plus the four serial ports. Line five starts the HID
  // section.
  const std::vector<std::string> serial(out.begin(),
                                        out.begin() + std::min<std::size_t>(5, out.size()));
  EXPECT_EQ(serial,
            (std::vector<std::string>{
                "serial ports (--port PORT; * = USB-serial, what --port auto chooses among):",
                "* " + d + "/ttyACM0  USB 2341:0043  driver cdc_acm  serial 7523  \"Maker Uno\"",
                "  " + d + "/ttyS2  driver serial",
                "  " + d + "/ttyS10  driver serial",
                "* " + d +
                    "/ttyUSB0  USB 0403:6001  driver ftdi_sio  serial A50285BI  "
                    "\"Maker FT232R USB UART\"",
            }));
  ASSERT_GT(out.size(), 5u);
  EXPECT_EQ(out[5], "USB HID bridges 1962:2010 (--hid):");

  ASSERT_EQ(Run({"ports", "--json"}), 0) << Err();
  std::vector<nlohmann::json> serials;
  for (const nlohmann::json& event : Events(Out()))
    if (event["kind"] == "serial") serials.push_back(event);
  // The JSON lists the four serial ports in the same order, so index 3 is ttyUSB0. usbSerial is 1
  // for the ports starred in the text listing.
  ASSERT_EQ(serials.size(), 4u);
  EXPECT_EQ(serials[3], (nlohmann::json{{"kind", "serial"},
                                        {"port", d + "/ttyUSB0"},
                                        {"usbSerial", 1},
                                        {"driver", "ftdi_sio"},
                                        {"vendorId", "0403"},
                                        {"productId", "6001"},
                                        {"serialNumber", "A50285BI"},
                                        {"manufacturer", "Maker"},
                                        {"product", "FT232R USB UART"}}));
}

// ttyS0 is never a candidate. Zero candidates or two candidates both exit 2, and with two, each is
// listed on its own indented line. Exactly one candidate is chosen and announced on stderr.
TEST_F(CliTest, PortAutoNeedsExactlyOneUsbSerialDevice) {
  FakeSystem system(dir_ / "root");
  system.AddUart("ttyS0", "pnp0/00:01", false);  // never a candidate
  ScopedEnv sys("KAVIRO_SYSFS_ROOT", system.sys().string());
  ScopedEnv dev("KAVIRO_DEV_ROOT", system.dev().string());
  const std::string d = system.dev().string();

  EXPECT_EQ(Run(Write({"--port", "auto"})), 2);
  EXPECT_TRUE(Contains(Err(), "--port auto: no USB-serial device found")) << Err();

  // Exactly one: its node leads to the virtual robot.
  system.AddUsb("ttyACM0", "1-3", "cdc_acm", "1962", "2011", "0001", "Robot");
  // Node makes the fake ttyACM0 lead to the simulator's port, so the write that --port auto picks
  // reaches a robot.
  system.Node("ttyACM0", StartSim());
  EXPECT_EQ(Run(Write({"--port", "auto", "--lang", "en"})), 0) << Err();
  EXPECT_TRUE(Contains(Err(), "--port auto: " + d + "/ttyACM0  USB 1962:2011")) << Err();
  const std::vector<std::string> out = Lines(Out());
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[out.size() - 2], "The firmware has been written.");
  EXPECT_TRUE(out.back().starts_with(d + "/ttyACM0: wrote and verified 6144 bytes")) << out.back();
  ExpectWritten(0);

  // Two: it will not guess.
  system.AddUsb("ttyUSB0", "1-2", "ftdi_sio", "0403", "6001", "A1", "FT232R");
  EXPECT_EQ(Run(Write({"--port", "auto"})), 2);
  EXPECT_TRUE(Contains(Err(), "2 USB-serial devices found")) << Err();
  EXPECT_TRUE(Contains(Err(), "\n  " + d + "/ttyACM0  USB 1962:2011")) << Err();
  EXPECT_TRUE(Contains(Err(), "\n  " + d + "/ttyUSB0  USB 0403:6001")) << Err();
}

// On a terminal: one progress line redrawn in place, the last status kept.
TEST_F(CliTest, TerminalShowsAProgressLine) {
  const std::string port = StartSim();
  int master = -1;
  const pid_t pid = SpawnCliOnTerminal(Write({"--port", port, "--lang", "en"}), 100, &master);
  ASSERT_GT(pid, 0);
  const std::string screen = ReadScreen(master);
  EXPECT_EQ(Finish(pid, 10000), 0) << screen;
  // Only the last status and the summary are lines of their own (the
  // terminal adds the \r).
  EXPECT_EQ(Lines(screen).size(), 2u) << screen;
  EXPECT_TRUE(Contains(screen, "\r\x1b[KThe firmware has been written.\r\n" + port +
                                   ": wrote and verified 6144 bytes (48 blocks of 128 bytes), "
                                   "skipped 55 blank blocks, in "))
      << screen;
  // Every reset of the bar is drawn (steps in between are thinned out):
  // the stage first, then one count of the bytes to write (blank blocks
  // left out, as in the summary), no time left guessed before the firmware.
  EXPECT_TRUE(Contains(screen,
                       "\rSending the size of the writing program.  [--------------------]   0%"
                       "  0/1024 bytes\x1b[K"))
      << screen;
  // The write bar counts 6144 bytes, the 48 non-blank blocks.
  EXPECT_TRUE(Contains(screen, "\rwriting  [--------------------]   0%  0/6144 bytes\x1b[K"))
      << screen;
  // 13184 is 103 blocks (48 written plus 55 blank) times 128 bytes. That total must not appear
  // anywhere on the screen.
  EXPECT_FALSE(Contains(screen, "13184")) << screen;
}

}  // namespace
}  // namespace kaviro::testing
