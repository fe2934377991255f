// write --port A --port B ...: the firmware frozen and checked once, then
// every robot's write at once, each in a child process of its own.
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "console/console.h"
#include "console/front_end.h"
#include "console/progress_bar.h"
#include "report/json_line.h"
#include "report/output.h"
#include "several/child_write.h"
#include "several/frozen_firmware.h"
#include "several/robot_lines.h"
#include "several/several_setup.h"
#include "several/watch_log.h"
#include "several/watch_texts.h"
#include "several/watch_view.h"

namespace kaviro::cli {

namespace {

// How often the parent looks for an interrupt and for children that ended.
constexpr auto kInterruptPoll = std::chrono::milliseconds(20);
// Redraws of the terminal board at most this often.
constexpr std::int64_t kRedrawMs = 100;

struct Robot {
  Robot(const std::string& port, const SeveralSetup& setup, const FrozenFirmware& firmware)
      : lines(port.empty() && setup.hid ? std::string("USB HID") : port, setup, firmware.Plan(),
              firmware.Length()),
        steps(setup.verbose) {}
  RobotLines lines;
  StepFilter steps;
  std::unique_ptr<ChildWrite> child;
  std::int64_t startMs = 0;
  ChildEnd done;
};

// Shows the robots' events as they come: passed on as JSON with the port
// added; as the lines of RobotLines; or on a terminal as a board of one bar
// per robot redrawn in place, with each robot's end printed above it.
class Board {
 public:
  enum class Mode { kJson, kLines, kTerminal };
  Board(Mode mode, std::vector<Robot>* robots) : mode_(mode), robots_(robots) {
    for (const Robot& robot : *robots)
      labelWidth_ = std::max(labelWidth_, DisplayWidth(robot.lines.Port()));
    columns_ = mode == Mode::kTerminal ? TerminalColumns() : 80;
  }

  void Event(std::size_t index, const Json& event) {
    std::lock_guard lock(mutex_);
    Robot& robot = (*robots_)[index];
    const std::vector<RobotLine> lines = robot.lines.Event(event);
    if (mode_ == Mode::kJson) {
      // Its end comes with the parent's figures, once the child is done.
      if (JsonText(event, "event") != "end" && robot.steps.Pass(event)) {
        PrintLine(stdout, JsonLine(WithPort(robot, event)));
      }
      return;
    }
    if (mode_ == Mode::kLines) Print(lines);
    Draw(false);
  }

  void Stray(std::size_t index, const std::string& line) {
    std::lock_guard lock(mutex_);
    Print({(*robots_)[index].lines.Stray(line)});
    Draw(true);
  }

  // A robot's end: its bar stops (marked when it failed), its lines above.
  void Ended(std::size_t index) {
    std::lock_guard lock(mutex_);
    Robot& robot = (*robots_)[index];
    const bool written = robot.done.end.result == WriteEnd::Result::kWritten;
    robot.lines.Bar().Stop(!written);
    if (mode_ == Mode::kJson) {
      Json end = !robot.done.endLine.empty() ? ParseJsonLine(robot.done.endLine)
                                             : Json{{"event", "end"},
                                                    {"result", ResultName(robot.done.end.result)},
                                                    {"exit", robot.done.end.exitCode},
                                                    {"text", robot.done.why}};
      PrintLine(stdout, JsonLine(WithPort(robot, end)));
      return;
    }
    Print(robot.lines.End(robot.done.end, robot.done.why));
    Draw(true);
  }

  void Finish() {
    std::lock_guard lock(mutex_);
    Draw(true);
    drawn_ = 0;  // the board stays as it is, above what follows
  }

 private:
  static Json WithPort(const Robot& robot, const Json& event) {
    Json out = {{"port", robot.lines.Port()}};
    for (const auto& [key, value] : event.items()) out[key] = value;
    return out;
  }

  // Lines above the board (which is then drawn again below them).
  void Print(const std::vector<RobotLine>& lines) {
    if (lines.empty()) return;
    Erase();
    for (const RobotLine& line : lines) PrintLine(line.stream, line.text);
  }

  void Erase() {
    if (drawn_ == 0) return;
    cli::Print(stderr, "\x1b[" + std::to_string(drawn_) + "A\r\x1b[J");
    drawn_ = 0;
  }

  void Draw(bool force) {
    if (mode_ != Mode::kTerminal) return;
    const std::int64_t now = SteadyMs();
    if (!force && drawn_ > 0 && now - drawnAtMs_ < kRedrawMs) return;
    std::string board;
    for (const Robot& robot : *robots_) {
      const std::string& port = robot.lines.Port();
      const std::string label =
          port + std::string(static_cast<std::size_t>(labelWidth_ - DisplayWidth(port)), ' ');
      board += FitWidth(label + "  " +
                            RenderBar(robot.lines.Bar().View(now), columns_ - labelWidth_ - 3),
                        columns_ - 1) +
               "\n";
    }
    Erase();
    cli::Print(stderr, board);
    drawn_ = static_cast<int>(robots_->size());
    drawnAtMs_ = now;
  }

  std::mutex mutex_;
  const Mode mode_;
  std::vector<Robot>* robots_;
  int labelWidth_ = 0;
  int columns_ = 80;
  int drawn_ = 0;  // board lines on the screen below the text
  std::int64_t drawnAtMs_ = 0;
};

Board::Mode ModeFor(const SeveralSetup& setup) {
  if (setup.json) return Board::Mode::kJson;
  // Quiet and verbose are lines, as for one robot.
  if (!setup.quiet && !setup.verbose && StandardStreamsAreTerminals() && EnableTerminalEscapes()) {
    return Board::Mode::kTerminal;
  }
  return Board::Mode::kLines;
}

// "2 of 3 robots written; failed: A; aborted: B; firmware SHA-256 …", and
// the exit status: 0 every robot written, 130 any aborted, 2 when no robot
// was touched (so one robot's is its own write's), else 1.
int ShowTotal(const SeveralSetup& setup, const std::vector<Robot>& robots,
              const std::string& sha256) {
  int written = 0;
  bool touched = false;
  std::string failed, aborted;
  for (const Robot& robot : robots) {
    const WriteEnd::Result result = robot.done.end.result;
    touched = touched || robot.done.end.exitCode != kExitUntouched;
    written += result == WriteEnd::Result::kWritten;
    std::string& list = result == WriteEnd::Result::kAborted ? aborted : failed;
    if (result != WriteEnd::Result::kWritten)
      list += (list.empty() ? "" : ", ") + robot.lines.Port();
  }
  const int exitCode = !aborted.empty() ? kExitAborted
                       : failed.empty() ? kExitOk
                       : touched        ? kExitFailed
                                        : kExitUntouched;
  const Language language = setup.language;
  const int count = static_cast<int>(robots.size());
  std::string text = InLanguage(count == 1 ? Say(texts::kOneTotal, written, count)
                                           : Say(texts::kSeveralTotal, written, count),
                                language);
  if (!failed.empty())
    text += InLanguage(Say(texts::kWatchSummaryFailed, failed.c_str()), language);
  if (!aborted.empty()) {
    text += InLanguage(Say(texts::kWatchSummaryAborted, aborted.c_str()), language);
  }
  text += InLanguage(Say(texts::kSeveralFirmware, sha256.c_str()), language);
  if (setup.json) {
    const char* result = !aborted.empty() ? "aborted" : !failed.empty() ? "failed" : "written";
    PrintLine(stdout, JsonLine({{"event", "end"},
                                {"result", result},
                                {"exit", exitCode},
                                {"written", written},
                                {"robots", static_cast<int>(robots.size())},
                                {"sha256", sha256},
                                {"text", text}}));
  } else {
    PrintLine(stdout, text);
  }
  return exitCode;
}

// A robot's line in the record of --log; a warning when it cannot be added.
void Record(const SeveralSetup& setup, const Robot& robot, const std::string& sha256, Board* board,
            std::size_t index) {
  if (setup.logFile.empty()) return;
  RobotResult result;
  result.device.port = robot.lines.Port();
  result.result = robot.done.end.result;
  result.reason = robot.done.end.reason == Reason::kNone ? "" : ReasonId(robot.done.end.reason);
  result.milliseconds = SteadyMs() - robot.startMs;
  result.endedAt = std::time(nullptr);
  std::string error;
  if (!AppendLine(setup.logFile, LogLine(result, sha256), &error)) {
    board->Stray(index,
                 InLanguage(Say(texts::kWatchCannotLog, setup.logFile.c_str(), error.c_str()),
                            setup.language));
  }
}

}  // namespace

int WriteToSeveral(const SeveralSetup& setup) {
  Stop stop;
  FrozenFirmware firmware;
  if (!firmware.PrepareFor(setup, &stop)) return ShowStop(stop, setup.json, setup.language);
  std::vector<Robot> robots;
  robots.reserve(setup.ports.size());
  for (const std::string& port : setup.ports) robots.emplace_back(port, setup, firmware);
  Board board(ModeFor(setup), &robots);
  InterruptWatch interrupts;

  for (std::size_t i = 0; i < robots.size(); ++i) {
    Robot& robot = robots[i];
    robot.child = std::make_unique<ChildWrite>(
        [&board, i](const Json& event) { board.Event(i, event); },
        [&board, i](const std::string& line) { board.Stray(i, line); });
    robot.startMs = SteadyMs();
    std::string error;
    if (!robot.child->Start(setup, firmware.File(), robot.lines.Port(), &error)) {
      robot.done = robot.child->Finish(setup.language);
      board.Ended(i);
      Record(setup, robot, firmware.Sha256(), &board, i);
    }
  }
  // Each robot's end is shown as it comes; Ctrl-C goes on to every child,
  // each of which aborts its own write.
  bool interrupted = false;
  for (std::size_t left = robots.size(); left > 0;) {
    left = 0;
    for (std::size_t i = 0; i < robots.size(); ++i) {
      Robot& robot = robots[i];
      if (robot.done.exitStatus >= 0) continue;
      if (!robot.child->Ended()) {
        ++left;
        continue;
      }
      robot.done = robot.child->Finish(setup.language);
      board.Ended(i);
      Record(setup, robot, firmware.Sha256(), &board, i);
    }
    if (!interrupted && interrupts.Raised()) {
      interrupted = true;
      for (Robot& robot : robots) robot.child->Interrupt(interrupts.Which());
    }
    if (left > 0) std::this_thread::sleep_for(kInterruptPoll);
  }
  board.Finish();
  return ShowTotal(setup, robots, firmware.Sha256());
}

}  // namespace kaviro::cli
