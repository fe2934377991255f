// One output standard for every mode: one robot and three at once, on a
// terminal, piped, -q, -v and --json, written and failed. And the writes to
// several robots hand every child the firmware as the parent checked it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "cli_fixture.h"

namespace kaviro::testing {
namespace {

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The file replaced over and over while the write starts: the parent reads
// one version, checks and hashes it; every robot must hold that one.
TEST_F(CliTest, SeveralRobotsGetTheFirmwareTheParentChecked) {
  const std::string original = ReadText(firmware_);
  // The other version leaves out one data record (bytes 0x40-0x4F stay blank).
  std::string other;
  for (const std::string& line : Lines(original)) {
    if (!line.starts_with("S1130040")) other += line + "\n";
  }
  ASSERT_NE(other.size() + 1, original.size() + 1);
  const fs::path versions[] = {dir_ / "a.mot", dir_ / "b.mot"};
  WriteText(versions[0], original);
  WriteText(versions[1], other);
  const fs::path live = dir_ / "firmware.mot";
  WriteText(live, original);

  std::vector<std::string> args = {
      "write", live.string(), "--kernel-dir", (dir_ / "kernels").string(), "--lang", "en"};
  for (int i = 0; i < 3; ++i) {
    args.push_back("--port");
    args.push_back(StartSim());
  }
  const pid_t cli = Start(args);
  ASSERT_GT(cli, 0);
  // Right after the start, the file changes every millisecond or so
  // (replaced whole, by a rename, as editors and build tools do).
  std::atomic<bool> stop{false};
  std::thread replacer([&] {
    for (int i = 0; !stop && i < 2000; ++i) {
      const fs::path temp = dir_ / "firmware.tmp";
      fs::copy_file(versions[i % 2 == 0 ? 1 : 0], temp, fs::copy_options::overwrite_existing);
      fs::rename(temp, live);
      std::this_thread::sleep_for(std::chrono::microseconds(700));
    }
  });
  const int status = Finish(cli);
  stop = true;
  replacer.join();
  ASSERT_EQ(status, 0) << Err();

  // The total names the SHA-256 of what the robots got, one of the two.
  const std::string total = Lines(Out()).back();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      total, match, std::regex("3 of 3 robots written; firmware SHA-256 ([0-9a-f]{64})")))
      << total;
  const std::string sha = match[1];
  const int given = sha == Sha256Sum(versions[0].string())   ? 0
                    : sha == Sha256Sum(versions[1].string()) ? 1
                                                             : -1;
  ASSERT_GE(given, 0) << "the total names neither version: " << sha;
  // Every robot holds exactly that version.
  firmware_ = versions[given].string();
  for (std::size_t sim = 0; sim < 3; ++sim) ExpectWritten(sim);
}

// What each mode prints, written and failed. One robot and three; the
// failed robot of three is the middle one (its write refused at 0x400),
// the others are written.
TEST_F(CliTest, OneOutputStandardForEveryMode) {
  enum class Output { kTerminal, kPiped, kQuiet, kVerbose, kJson };
  const struct Row {
    int robots;
    Output output;
    bool fail;
    int exit;
  } rows[] = {
      {1, Output::kTerminal, false, 0}, {1, Output::kTerminal, true, 1},
      {1, Output::kPiped, false, 0},    {1, Output::kPiped, true, 1},
      {1, Output::kQuiet, false, 0},    {1, Output::kQuiet, true, 1},
      {1, Output::kVerbose, false, 0},  {1, Output::kVerbose, true, 1},
      {1, Output::kJson, false, 0},     {1, Output::kJson, true, 1},
      {3, Output::kTerminal, false, 0}, {3, Output::kTerminal, true, 1},
      {3, Output::kPiped, false, 0},    {3, Output::kPiped, true, 1},
      {3, Output::kQuiet, false, 0},    {3, Output::kQuiet, true, 1},
      {3, Output::kVerbose, false, 0},  {3, Output::kVerbose, true, 1},
      {3, Output::kJson, false, 0},     {3, Output::kJson, true, 1},
  };
  const char* const outputNames[] = {"terminal", "piped", "-q", "-v", "--json"};
  for (const Row& row : rows) {
    const std::string name = std::to_string(row.robots) + " robot(s), " +
                             outputNames[static_cast<int>(row.output)] +
                             (row.fail ? ", failed" : ", written");
    SCOPED_TRACE(name);
    sims_.clear();
    std::vector<std::string> ports;
    for (int i = 0; i < row.robots; ++i) {
      const bool failing = row.fail && i == row.robots / 2;
      ports.push_back(failing ? StartSim({"write-fail=0x400"}) : StartSim());
    }
    const std::string failing = row.fail ? ports[static_cast<std::size_t>(row.robots / 2)] : "";
    std::vector<std::string> more = {"--lang", "en"};
    for (const std::string& port : ports) {
      more.push_back("--port");
      more.push_back(port);
    }
    if (row.output == Output::kQuiet) more.push_back("-q");
    if (row.output == Output::kVerbose) more.push_back("-v");
    if (row.output == Output::kJson) more.push_back("--json");

    std::vector<std::string> out, err;
    if (row.output == Output::kTerminal) {
      int master = -1;
      const pid_t pid = SpawnCliOnTerminal(Write(more), 100, &master);
      ASSERT_GT(pid, 0);
      const std::string screen = ReadScreen(master);
      ASSERT_EQ(Finish(pid), row.exit) << screen;
      SCOPED_TRACE(screen);
      // What stays on the screen once the bars are gone.
      out = ScreenLines(screen);
      err = out;
    } else {
      ASSERT_EQ(Run(Write(more)), row.exit) << Err() << Out();
      out = Lines(Out());
      err = Lines(Err());
    }
    const int written = row.robots - (row.fail ? 1 : 0);

    if (row.output == Output::kJson) {
      EXPECT_TRUE(err.empty()) << Err();
      const std::vector<nlohmann::json> events = Events(Out());
      ASSERT_FALSE(events.empty());
      int ends = 0, checked = 0;
      for (const nlohmann::json& event : events) {
        if (event.value("event", "") != "end") continue;
        ++ends;
        if (event.value("result", "") == "failed" && !event.contains("robots")) {
          ++checked;
          EXPECT_EQ(event.value("reason", ""), "write-refused") << event.dump();
          EXPECT_TRUE(Contains(event.value("detail", ""), "writing at 0x000400")) << event.dump();
        }
      }
      // One end per robot, and for several the total.
      EXPECT_EQ(ends, row.robots == 1 ? 1 : row.robots + 1);
      EXPECT_EQ(checked, row.fail ? 1 : 0);
      EXPECT_EQ(events.back()["exit"], row.exit);
      if (row.robots > 1) {
        EXPECT_EQ(events.back()["written"], written);
      }
      continue;
    }

    // Every robot written gets the same summary as a single write.
    EXPECT_EQ(CountLines(out, ": wrote and verified 6144 bytes (48 blocks of 128 bytes)"),
              static_cast<std::size_t>(written))
        << Out();
    // A failure: the explanation with its state and next step, never the
    // robot's own words.
    if (row.fail) {
      EXPECT_EQ(CountLines(err, "writing at 0x000400: the robot could not write the block"), 1u)
          << Err();
      EXPECT_EQ(CountLines(err, "may be erased: write again."), 1u) << Err();
      if (row.robots > 1) {
        EXPECT_EQ(CountLines(err, failing + ": writing at 0x000400"), 1u) << Err();
        EXPECT_EQ(CountLines(err, "(Address:"), 0u) << Err();
      }
    }
    // The total line last.
    if (row.robots > 1) {
      ASSERT_FALSE(out.empty());
      EXPECT_TRUE(out.back().starts_with(std::to_string(written) + " of 3 robots written"))
          << out.back();
      EXPECT_TRUE(Contains(out.back(), "firmware SHA-256 " + Sha256Sum(firmware_))) << out.back();
    }
    // How many lines a mode gives on stdout.
    const std::size_t total = row.robots > 1 ? 1 : 0;
    switch (row.output) {
      case Output::kQuiet:
        // Per robot its final line only (a failure's is on stderr), then the total.
        EXPECT_EQ(out.size(), static_cast<std::size_t>(written) + total) << Out();
        EXPECT_EQ(err.size(), row.fail ? 1u : 0u) << Err();
        break;
      case Output::kPiped: {
        // A line per stage of each robot (at most the ten stages), its
        // summary, the total: far fewer than a line per block.
        const std::size_t perRobot = 11;
        EXPECT_LE(out.size(), perRobot * static_cast<std::size_t>(row.robots) + total) << Out();
        EXPECT_GE(out.size(), 5u * static_cast<std::size_t>(row.robots)) << Out();
        // One robot's lines as they are; several robots' with the port in front.
        for (const std::string& port : ports) {
          const std::string line =
              (row.robots > 1 ? port + ": " : "") + "Loading the writing program.";
          EXPECT_EQ(std::count(out.begin(), out.end(), line), 1) << Out();
        }
        break;
      }
      case Output::kVerbose:
        // Every status, the per-block ones included.
        EXPECT_GT(out.size(), 30u * static_cast<std::size_t>(written)) << Out();
        break;
      case Output::kTerminal:
      case Output::kJson:
        break;
    }
  }
}

// A failure the checklist goes with (no answer to the synchronisation):
// several robots show it as one robot does, each line with its port.
TEST_F(CliTest, SeveralRobotsShowTheChecklist) {
  const std::string silent = StartSim({"no-sync"});
  const std::string good = StartSim();
  EXPECT_EQ(Run(Write({"--port", silent, "--port", good, "--lang", "en"}), 60000), 1) << Err();
  const std::vector<std::string> err = Lines(Err());
  EXPECT_EQ(CountLines(err, silent + ": synchronising"), 1u) << Err();
  EXPECT_GE(CountLines(err, silent + ":   "), 2u) << "no checklist: " << Err();
  EXPECT_TRUE(Contains(Lines(Out()).back(), "1 of 2 robots written; failed: " + silent)) << Out();
}

// --log keeps the class record for several robots and for one, as the
// watch does: a header line, then a line per robot with the reason id of a
// failure last.
TEST_F(CliTest, TheRecordOfSeveralRobotsAndOfOne) {
  const std::string good = StartSim();
  const std::string bad = StartSim({"write-fail=0x400"});
  const std::string log = (dir_ / "class.log").string();
  EXPECT_EQ(Run(Write({"--port", good, "--port", bad, "--log", log, "--lang", "en"})), 1) << Err();
  const std::string sha = Sha256Sum(firmware_);
  std::vector<std::string> lines = Lines(ReadText(log));
  ASSERT_EQ(lines.size(), 3u) << ReadText(log);
  EXPECT_EQ(lines[0], "# time\tport\tserial\tresult\tseconds\tsha256\treason");
  // The robots end in either order.
  if (!Contains(lines[1], good + "\t")) std::swap(lines[1], lines[2]);
  const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d\t)";
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(time + good + R"(\t-\twritten\t\d+\.\d\t)" + sha + R"(\t-)")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex(time + bad + R"(\t-\tfailed\t\d+\.\d\t)" + sha + R"(\twrite-refused)")))
      << lines[2];

  // One robot: its line added below, the header not repeated.
  sims_.clear();
  const std::string one = StartSim();
  EXPECT_EQ(Run(Write({"--port", one, "--log", log, "--lang", "en"})), 0) << Err();
  lines = Lines(ReadText(log));
  ASSERT_EQ(lines.size(), 4u) << ReadText(log);
  EXPECT_TRUE(Contains(lines[3], one + "\t-\twritten\t")) << lines[3];
  EXPECT_TRUE(Contains(Out(), one + ": wrote and verified 6144 bytes")) << Out();
  EXPECT_EQ(Lines(Out()).back(), "1 of 1 robot written; firmware SHA-256 " + sha);

  // With --trace the record is kept and the trace too.
  const fs::path trace = dir_ / "write.trace";
  EXPECT_EQ(Run(Write({"--port", one, "--log", log, "--trace", trace.string(), "--lang", "en"})), 0)
      << Err();
  lines = Lines(ReadText(log));
  ASSERT_EQ(lines.size(), 5u) << ReadText(log);
  EXPECT_TRUE(Contains(lines[4], one + "\t-\twritten\t")) << lines[4];
  EXPECT_TRUE(Contains(ReadText(trace), "sent")) << ReadText(trace);

  // A USB HID robot too; here no bridge is there, and the record says so.
  EXPECT_EQ(Run(Write({"--hid", "--log", log, "--lang", "en"})), 2) << Err();
  lines = Lines(ReadText(log));
  ASSERT_EQ(lines.size(), 6u) << ReadText(log);
  EXPECT_TRUE(std::regex_match(lines[5], std::regex(R"(.*\tUSB HID\t-\tfailed\t.*\tnot-found)")))
      << lines[5];
  EXPECT_TRUE(Contains(Err(), "USB HID: connecting: the robot was not found")) << Err();
}

}  // namespace
}  // namespace kaviro::testing
