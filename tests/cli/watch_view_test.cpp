// The watch's lines in both languages, its summary and its record line.
#include "several/watch_view.h"

#include <gtest/gtest.h>

#include <regex>

#include "several/watch_log.h"

namespace kaviro::cli {
namespace {

// Every result has id 1, port /dev/ttyUSB0, bus place 1-2 and 16449 ms. The lines show that
// duration with one decimal as 16.4. endedAt is the current clock, so the printed time is checked
// only by its shape.
RobotResult Result(WriteEnd::Result result, const std::string& serial, const std::string& text,
                   const std::string& detail = "", const std::string& reason = "") {
  RobotResult robot;
  robot.detail = detail;
  robot.reason = reason;
  robot.robotId = 1;
  robot.device = {"/dev/ttyUSB0", serial, "1-2", "", true};
  robot.result = result;
  robot.text = text;
  robot.milliseconds = 16449;
  robot.endedAt = std::time(nullptr);
  return robot;
}

TEST(WatchLines, SayTimePortSerialResultAndDuration) {
  const std::string failure = "Writing the firmware failed. (Address:0x     400)";
  const std::string explained = "writing at 0x000400: the robot could not write the block.";
  const std::string aborted = "Aborted while synchronising. The robot's flash was not erased.";
  const struct {
    RobotResult result;
    Language language;
    std::string tail;  // after the time
  } rows[] = {
      {Result(WriteEnd::Result::kWritten, "A5", ""), Language::kEnglish,
       "  /dev/ttyUSB0  serial A5  written  16.4 s"},
      {Result(WriteEnd::Result::kWritten, "A5", ""), Language::kJapanese,
       "  /dev/ttyUSB0  シリアル番号 A5  書き込み完了  16.4 秒"},
      // No serial number: its place on the bus tells it apart. After a
      // failure the explanation, never the robot's own words.
      {Result(WriteEnd::Result::kFailed, "", failure, explained), Language::kEnglish,
       "  /dev/ttyUSB0  at 1-2  failed  16.4 s  " + explained},
      // An abort says the state it left the robot in.
      {Result(WriteEnd::Result::kAborted, "A5", "The write was aborted.", aborted),
       Language::kEnglish, "  /dev/ttyUSB0  serial A5  aborted  16.4 s  " + aborted},
  };
  // The first 8 characters must be the end time as HH:MM:SS. Everything after them must equal the
  // row's tail exactly.
  for (const auto& row : rows) {
    const std::string line = ResultLine(row.result, row.language);
    ASSERT_GE(line.size(), 8u);
    EXPECT_TRUE(std::regex_match(line.substr(0, 8), std::regex(R"(\d\d:\d\d:\d\d)"))) << line;
    EXPECT_EQ(line.substr(8), row.tail);
  }
}

// With only written = 4, the summary holds just the three counts. The failed, aborted, held and
// ignored parts appear once they hold something.
TEST(WatchLines, TheSummaryNamesWhatWasNotWritten) {
  WatchTotals totals;
  totals.written = 4;
  EXPECT_EQ(SummaryText(totals, Language::kEnglish), "4 written, 0 failed, 0 aborted");
  totals.failed.push_back(Result(WriteEnd::Result::kFailed, "A5", "Communication timed out."));
  totals.aborted.push_back(Result(WriteEnd::Result::kAborted, "", ""));
  // Each named device shows its port and serial. The aborted result has no serial, so it is named
  // by its bus place, "at 1-2".
  totals.held.push_back({"/dev/ttyACM0", "77", "1-4", "", true});
  totals.ignored = 2;
  EXPECT_EQ(SummaryText(totals, Language::kEnglish),
            "4 written, 1 failed, 1 aborted; failed: /dev/ttyUSB0 serial A5; aborted: "
            "/dev/ttyUSB0 at 1-2; not written for --count: /dev/ttyACM0 serial 77; devices left "
            "alone as no robot: 2");
  // Setting sha256 adds the firmware hash as the last part of the summary. The English text above
  // was checked before it was set.
  totals.sha256 = std::string(64, 'e');
  const std::string ja = SummaryText(totals, Language::kJapanese);
  EXPECT_TRUE(
      ja.starts_with("書き込み完了 4 台、失敗 1 台、中止 1 台; 失敗: /dev/ttyUSB0 "
                     "シリアル番号 A5; 中止"))
      << ja;
  EXPECT_TRUE(ja.ends_with("; ファームウェアの SHA-256: " + totals.sha256)) << ja;
}

// The log line is tab-separated and holds, in order: the time with its UTC offset, port, serial,
// result word, seconds, hash and reason id. An empty serial or reason shows as "-".
TEST(WatchLog, OneTabSeparatedLinePerRobot) {
  const std::string hash(64, 'e');
  const struct {
    RobotResult result;
    std::string tail;  // after the time
  } rows[] = {
      {Result(WriteEnd::Result::kWritten, "A5", ""),
       "\t/dev/ttyUSB0\tA5\twritten\t16.4\t" + hash + "\t-"},
      // A failure's reason id last.
      {Result(WriteEnd::Result::kFailed, "", "x", "", "write-failed"),
       "\t/dev/ttyUSB0\t-\tfailed\t16.4\t" + hash + "\twrite-failed"},
  };
  for (const auto& row : rows) {
    const std::string line = LogLine(row.result, hash);
    std::smatch match;
    // Group 1 is the timestamp, checked only by shape. Group 2 is everything after it and must
    // equal the tail.
    ASSERT_TRUE(std::regex_match(
        line, match, std::regex(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)(.*))")))
        << line;
    EXPECT_EQ(match[2], row.tail);
  }
}

}  // namespace
}  // namespace kaviro::cli
