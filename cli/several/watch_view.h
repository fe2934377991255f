// What write --watch shows: a line per robot written (its time, port and
// serial number, the result, the time the write took), the tally as a
// status line on a terminal, and for scripts one JSON event stream in which
// every event about a robot carries its robot_id. Called from the reader
// threads of the writes and from the watch's own; it keeps its own lock.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "console/progress_bar.h"
#include "report/image_plan.h"
#include "report/json_line.h"
#include "report/language.h"
#include "report/outcome.h"
#include "report/stages.h"
#include "report/watch_tracker.h"
#include "several/robot_lines.h"

namespace kaviro::cli {

// How one robot's write ended.
struct RobotResult {
  int robotId = 0;
  int attempt = 0;
  PluggedDevice device;
  WriteEnd::Result result = WriteEnd::Result::kFailed;
  std::string text;    // the write's own message (failures; the JSON keeps it)
  std::string detail;  // the command line's: stage, reason, state, next step
  std::string reason;  // the reason id of a failure
  std::vector<std::string> checklist;
  std::string endLine;  // the child's end event as it came, "" when none came
  std::int64_t milliseconds = 0;
  std::time_t endedAt = 0;
};

// "written", "failed" or "aborted" in language; "serial X" or "at 1-2".
std::string ResultWord(WriteEnd::Result result, Language language);
std::string IdentityWords(const PluggedDevice& device, Language language);
// "12:04:31  /dev/ttyUSB0  serial A50285BI  written  16.4 s" (and the
// write's message after a failure).
std::string ResultLine(const RobotResult& result, Language language);
// The last line: what was written, failed, aborted, held back and left alone.
struct WatchTotals {
  int written = 0;
  std::vector<RobotResult> failed, aborted;  // the last result of each such robot
  std::vector<PluggedDevice> held;
  int ignored = 0;
  std::string sha256;  // of the firmware every robot got
};
std::string SummaryText(const WatchTotals& totals, Language language);

class WatchView {
 public:
  enum class Mode { kJson, kLines, kTerminal };
  WatchView(Mode mode, Language language, bool verbose, bool quiet);

  void Started(const std::string& file, const ImagePlan& plan, std::int32_t length,
               const std::string& sha256);
  void Ignored(const PluggedDevice& device);
  void Held(int robotId, const PluggedDevice& device, int limit);
  void Unplugged(int robotId, const PluggedDevice& device);
  void WriteStarted(int robotId, int attempt, const PluggedDevice& device);
  // One event of a robot's write, as its child printed it.
  void ChildEvent(int robotId, const Json& event);
  // A line of a child that is no event (its stderr, say).
  void ChildStray(int robotId, const std::string& line);
  void Result(const RobotResult& result);
  void Tally(int written, int failed, int writing);
  void Interrupted(Interrupt which);
  void Summary(const WatchTotals& totals, int exitCode);
  // Redraws the status line if it is due (time left in bars).
  void Tick();

 private:
  struct Running {
    PluggedDevice device;
    Stage stage = Stage::kStart;
    BarModel bar;      // the one count of a robot's own bar, for the tally
    StepFilter steps;  // what of its steps a script gets
  };
  // {"robot_id":N,"port":P, then the event's members}
  static Json About(int robotId, const std::string& port, const Json& event);
  void Line(std::FILE* stream, const std::string& text);
  void Erase();
  void Draw(bool force);

  std::mutex mutex_;
  const Mode mode_;
  const Language language_;
  const bool verbose_, quiet_;
  ImagePlan plan_;
  std::int32_t length_ = 0;
  std::map<int, Running> running_;
  int written_ = 0, failed_ = 0, writing_ = 0;
  bool interrupted_ = false;
  bool drawn_ = false;
  std::int64_t drawnAtMs_ = 0;
  int columns_ = 80;
};

}  // namespace kaviro::cli
