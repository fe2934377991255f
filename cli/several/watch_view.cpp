/*
 * Turns the events of a watch over several robot writes into what the user or a script sees. In
 * JSON mode each event is one object per line on stdout. Otherwise results go to stdout, notices
 * to stderr, and, on a terminal, a single status line on stderr is redrawn in place. Every public
 * WatchView method takes mutex_, and the private Line, Erase and Draw run under it. WriteStarted
 * adds a robot to running_, ChildEvent moves its stage and bar, and Result removes it, so the
 * status line lists only writes in progress; Started supplies the plan and length those bars are
 * built from.
 */
#include "several/watch_view.h"

#include <cstdio>
#include <filesystem>

#include "console/console.h"
#include "console/progress_bar.h"
#include "report/output.h"
#include "report/texts.h"
#include "several/robot_lines.h"
#include "several/watch_texts.h"

namespace kaviro::cli {

namespace {

// Minimum gap between unforced redraws of the status line.
constexpr std::int64_t kRedrawMs = 200;

// Gives an empty string when localtime fails.
std::string ClockTime(std::time_t at) {
  char text[16] = "";
  if (const std::tm* local = std::localtime(&at))
    std::strftime(text, sizeof text, "%H:%M:%S", local);
  return text;
}

std::string Seconds(std::int64_t milliseconds, Language language) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(milliseconds) / 1000.0);
  return InLanguage(Say(texts::kWatchSeconds, seconds), language);
}

// Keeps a multi-line explanation on the one result line.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// The port, and how the robot is told apart where the port is not enough.
std::string Named(const PluggedDevice& device, Language language) {
  const std::string words = IdentityWords(device, language);
  return device.port + (words.empty() ? "" : " " + words);
}

}  // namespace

// Any result that is neither written nor aborted reads as failed.
std::string ResultWord(WriteEnd::Result result, Language language) {
  const Text& word = result == WriteEnd::Result::kWritten   ? texts::kWatchWritten
                     : result == WriteEnd::Result::kAborted ? texts::kWatchAborted
                                                            : texts::kWatchFailed;
  return InLanguage(Say(word), language);
}

// Prefers the serial number, falls back to the location, and gives an empty string when neither is
// known.
std::string IdentityWords(const PluggedDevice& device, Language language) {
  if (!device.serialNumber.empty()) {
    return InLanguage(Say(texts::kWatchSerial, device.serialNumber.c_str()), language);
  }
  if (!device.location.empty()) {
    return InLanguage(Say(texts::kWatchAt, device.location.c_str()), language);
  }
  return {};
}

std::string ResultLine(const RobotResult& result, Language language) {
  std::string line = ClockTime(result.endedAt) + "  " + result.device.port;
  const std::string words = IdentityWords(result.device, language);
  if (!words.empty()) line += "  " + words;
  line +=
      "  " + ResultWord(result.result, language) + "  " + Seconds(result.milliseconds, language);
  // The explanation, never the robot's own words: it says the state the
  // robot is left in, after an abort too.
  if (result.result != WriteEnd::Result::kWritten && !result.detail.empty()) {
    line += "  " + OneLine(result.detail);
  }
  return line;
}

// Example: 3 written, one failed robot on /dev/ttyUSB1 with serial X, and 2 ignored devices give
// the summary sentence, then "; failed: /dev/ttyUSB1 serial X", then the ignored count.
std::string SummaryText(const WatchTotals& totals, Language language) {
  std::string text =
      InLanguage(Say(texts::kWatchSummary, totals.written, static_cast<int>(totals.failed.size()),
                     static_cast<int>(totals.aborted.size())),
                 language);
  std::string failed, aborted, held;
  for (const RobotResult& result : totals.failed) {
    failed += (failed.empty() ? "" : ", ") + Named(result.device, language);
  }
  for (const RobotResult& result : totals.aborted) {
    aborted += (aborted.empty() ? "" : ", ") + Named(result.device, language);
  }
  for (const PluggedDevice& device : totals.held) {
    held += (held.empty() ? "" : ", ") + Named(device, language);
  }
  if (!failed.empty())
    text += InLanguage(Say(texts::kWatchSummaryFailed, failed.c_str()), language);
  if (!aborted.empty()) {
    text += InLanguage(Say(texts::kWatchSummaryAborted, aborted.c_str()), language);
  }
  if (!held.empty()) text += InLanguage(Say(texts::kWatchSummaryHeld, held.c_str()), language);
  if (totals.ignored > 0) {
    text += InLanguage(Say(texts::kWatchSummaryIgnored, totals.ignored), language);
  }
  if (!totals.sha256.empty()) {
    text += InLanguage(Say(texts::kSeveralFirmware, totals.sha256.c_str()), language);
  }
  return text;
}

WatchView::WatchView(Mode mode, Language language, bool verbose, bool quiet)
    : mode_(mode), language_(language), verbose_(verbose), quiet_(quiet) {
  // Only a terminal's width is read; the other modes keep the default of 80, which Draw never uses
  // for them.
  if (mode == Mode::kTerminal) columns_ = TerminalColumns();
}

void WatchView::Started(const std::string& file, const ImagePlan& plan, std::int32_t length,
                        const std::string& sha256) {
  std::lock_guard lock(mutex_);
  // Stored for WriteStarted, which builds each robot's bar from this plan and length.
  plan_ = plan;
  length_ = length;
  const std::int32_t blocks = plan.writtenBlocks;
  // The byte count is the block count times 128: 10 blocks give 1280.
  const std::int32_t bytes = blocks * 128;
  const std::string name = std::filesystem::path(file).filename().string();
  const std::string text = InLanguage(
      Say(texts::kWatchWaiting, name.c_str(), static_cast<int>(bytes), static_cast<int>(blocks)),
      language_);
  if (mode_ == Mode::kJson) {
    PrintLine(stdout, JsonLine({{"event", "watch"},
                                {"file", file},
                                {"sha256", sha256},
                                {"bytes", bytes},
                                {"blocks", blocks},
                                {"text", text}}));
    return;
  }
  if (!quiet_) Line(stderr, "kaviro-cli: " + text);
  // Forced, so the first status line appears at once instead of waiting for a tick.
  Draw(true);
}

void WatchView::Ignored(const PluggedDevice& device) {
  std::lock_guard lock(mutex_);
  const std::string text =
      InLanguage(Say(texts::kWatchIgnored, device.description.c_str()), language_);
  if (mode_ == Mode::kJson) {
    PrintLine(stdout, JsonLine({{"event", "ignored"}, {"port", device.port}, {"text", text}}));
    return;
  }
  if (!quiet_) Line(stderr, "kaviro-cli: " + text);
}

void WatchView::Held(int robotId, const PluggedDevice& device, int limit) {
  std::lock_guard lock(mutex_);
  const std::string text =
      InLanguage(Say(texts::kWatchHeld, Named(device, language_).c_str(), limit), language_);
  if (mode_ == Mode::kJson) {
    PrintLine(stdout, JsonLine(About(robotId, device.port, {{"event", "held"}, {"text", text}})));
    return;
  }
  if (!quiet_) Line(stderr, "kaviro-cli: " + text);
}

void WatchView::Unplugged(int robotId, const PluggedDevice& device) {
  std::lock_guard lock(mutex_);
  const std::string text =
      InLanguage(Say(texts::kWatchUnplugged, Named(device, language_).c_str()), language_);
  if (mode_ == Mode::kJson) {
    PrintLine(stdout,
              JsonLine(About(robotId, device.port, {{"event", "unplugged"}, {"text", text}})));
    return;
  }
  // Outside JSON mode an unplug is shown only with verbose, on stdout.
  if (verbose_) Line(stdout, text);
}

void WatchView::WriteStarted(int robotId, int attempt, const PluggedDevice& device) {
  std::lock_guard lock(mutex_);
  // insert_or_assign replaces the entry of a robot written again under the same id, so each
  // attempt starts from a fresh bar and stage.
  running_.insert_or_assign(
      robotId, Running{device, Stage::kStart, BarModel(length_, language_), StepFilter(verbose_)});
  running_.at(robotId).bar.SetPlan(plan_);
  if (mode_ == Mode::kJson) {
    Json event = {{"robot_id", robotId}, {"port", device.port}, {"event", "plugged"}};
    if (!device.serialNumber.empty()) event["serial"] = device.serialNumber;
    if (!device.location.empty()) event["location"] = device.location;
    event["attempt"] = attempt;
    event["description"] = device.description;
    PrintLine(stdout, JsonLine(event));
    return;
  }
  if (verbose_) Line(stdout, device.port + ": " + device.description);
  Draw(true);
}

void WatchView::ChildEvent(int robotId, const Json& event) {
  std::lock_guard lock(mutex_);
  const std::string kind = JsonText(event, "event");
  auto it = running_.find(robotId);
  // Events of a robot not in running_, such as late lines after its Result, are dropped.
  if (it == running_.end()) return;
  Running& robot = it->second;
  // The stage changes only when the event carries one.
  if (!JsonText(event, "stage").empty()) robot.stage = StageFromId(JsonText(event, "stage"));
  if (kind == "progress") {
    robot.bar.Reset(static_cast<std::int32_t>(JsonNumber(event, "range")),
                    static_cast<std::int32_t>(JsonNumber(event, "step")), SteadyMs());
  } else if (kind == "step") {
    robot.bar.MoveTo(static_cast<std::int32_t>(JsonNumber(event, "position")));
  }
  // The end comes as the robot's result, with the watch's own figures;
  // single steps are for the parent's bars, not for scripts.
  if (kind == "end") return;
  if (mode_ == Mode::kJson) {
    // The robot's StepFilter decides which events reach the script.
    if (robot.steps.Pass(event))
      PrintLine(stdout, JsonLine(About(robotId, robot.device.port, event)));
    return;
  }
  if (verbose_ && (kind == "status" || kind == "no-answer")) {
    Line(stdout, robot.device.port + ": " + JsonText(event, "text"));
  }
  // Unforced, so a burst of step events redraws at most every kRedrawMs.
  Draw(false);
}

void WatchView::ChildStray(int robotId, const std::string& line) {
  std::lock_guard lock(mutex_);
  auto it = running_.find(robotId);
  // A robot no longer running is shown as "?".
  const std::string port = it != running_.end() ? it->second.device.port : "?";
  // Printed in every mode, quiet included.
  Line(stderr, port + ": " + line);
}

void WatchView::Result(const RobotResult& result) {
  std::lock_guard lock(mutex_);
  // Erased before drawing, so the status line stops listing this robot.
  running_.erase(result.robotId);
  if (mode_ == Mode::kJson) {
    // The child's end event, named for what it is here, with the watch's figures.
    Json event = {
        {"event", "result"}, {"attempt", result.attempt}, {"duration_ms", result.milliseconds}};
    if (!result.device.serialNumber.empty()) event["serial"] = result.device.serialNumber;
    if (!result.device.location.empty()) event["location"] = result.device.location;
    if (!result.endLine.empty()) {
      const Json end = ParseJsonLine(result.endLine);
      // The child's own fields are kept, with the watch's attempt and duration added before them;
      // the child's event name is replaced by "result".
      for (const auto& [key, value] : end.items()) {
        if (key != "event") event[key] = value;
      }
    } else {
      event["result"] = ResultName(result.result);
      event["device"] = result.device.port;
      if (!result.text.empty()) event["text"] = result.text;
    }
    PrintLine(stdout, JsonLine(About(result.robotId, result.device.port, event)));
    return;
  }
  const bool written = result.result == WriteEnd::Result::kWritten;
  // A successful write is hidden by quiet, but a failure or abort is always printed.
  if (!quiet_ || !written) Line(stdout, ResultLine(result, language_));
  if (!written && !quiet_) {
    const std::string port = result.device.port;
    const std::string prefix = port + ": ";
    for (const std::string& item : result.checklist) Line(stderr, prefix + item);
    // After an interrupt the watch is ending, so the hint to plug the robot in again is left out.
    if (!interrupted_) Line(stderr, prefix + InLanguage(Say(texts::kWatchRetry), language_));
  }
  Draw(true);
}

void WatchView::Tally(int written, int failed, int writing) {
  std::lock_guard lock(mutex_);
  // The counts are stored before the mode check, so Draw reads the latest written and failed
  // figures.
  const bool changed = written != written_ || failed != failed_ || writing != writing_;
  written_ = written;
  failed_ = failed;
  writing_ = writing;
  if (mode_ == Mode::kJson) {
    // JSON gets a tally event only when a count has changed.
    if (!changed) return;
    PrintLine(
        stdout,
        JsonLine(
            {{"event", "tally"}, {"written", written}, {"failed", failed}, {"writing", writing}}));
    return;
  }
  Draw(changed);
}

void WatchView::Interrupted(Interrupt which) {
  std::lock_guard lock(mutex_);
  // From here on, Draw drops the waiting hint and Result drops the retry hint.
  interrupted_ = true;
  const std::string text =
      InLanguage(Compose(texts::kWatchInterrupted, {Say(*InterruptName(which))}), language_);
  if (mode_ == Mode::kJson) {
    PrintLine(stdout,
              JsonLine({{"event", "interrupt"}, {"signal", InterruptId(which)}, {"text", text}}));
    return;
  }
  // Printed even when quiet.
  Line(stderr, "kaviro-cli: " + text);
}

void WatchView::Summary(const WatchTotals& totals, int exitCode) {
  std::lock_guard lock(mutex_);
  // Clears the status line so that the summary does not share its line.
  Erase();
  const std::string text = SummaryText(totals, language_);
  if (mode_ == Mode::kJson) {
    // kExitAborted maps to "aborted", kExitOk to "written", and every other exit code to "failed".
    const char* result = exitCode == kExitAborted ? "aborted"
                         : exitCode == kExitOk    ? "written"
                                                  : "failed";
    PrintLine(stdout, JsonLine({{"event", "end"},
                                {"result", result},
                                {"exit", exitCode},
                                {"written", totals.written},
                                {"failed", static_cast<int>(totals.failed.size())},
                                {"aborted", static_cast<int>(totals.aborted.size())},
                                {"held", static_cast<int>(totals.held.size())},
                                {"ignored", totals.ignored},
                                {"sha256", totals.sha256},
                                {"text", text}}));
    return;
  }
  PrintLine(stdout, text);
}

void WatchView::Tick() {
  std::lock_guard lock(mutex_);
  // Redraws only if kRedrawMs have passed since the last drawing.
  Draw(false);
}

// Members of event override robot_id and port when it carries either key.
Json WatchView::About(int robotId, const std::string& port, const Json& event) {
  Json out = {{"robot_id", robotId}, {"port", port}};
  for (const auto& [key, value] : event.items()) out[key] = value;
  return out;
}

void WatchView::Line(std::FILE* stream, const std::string& text) {
  // Clears the status line before any text is printed; the next Draw puts it back below the text.
  Erase();
  PrintLine(stream, text);
}

void WatchView::Erase() {
  // drawn_ is set only by Draw, which runs only on a terminal, so in the other modes this prints
  // nothing.
  if (!drawn_) return;
  // Carriage return, then clear to the end of the line.
  Print(stderr, "\r\x1b[K");
  drawn_ = false;
}

void WatchView::Draw(bool force) {
  if (mode_ != Mode::kTerminal) return;
  const std::int64_t now = SteadyMs();
  // Example: drawn at 1000 ms, an unforced call at 1150 is skipped and one at 1200 redraws.
  // Nothing drawn yet, or force, redraws at once.
  if (!force && drawn_ && now - drawnAtMs_ < kRedrawMs) return;
  std::string line = InLanguage(
      Say(texts::kWatchTally, written_, failed_, static_cast<int>(running_.size())), language_);
  std::string robots;
  for (const auto& [id, robot] : running_) {
    if (!robots.empty()) robots.append(", ");
    robots.append(std::filesystem::path(robot.device.port).filename().string());
    // The start stage adds no phrase.
    if (robot.stage != Stage::kStart) {
      robots.append(1, ' ').append(InLanguage(Say(StagePhrase(robot.stage)), language_));
    }
    if (robot.bar.HasBar())
      robots.append(1, ' ').append(std::to_string(robot.bar.Tenth() * 10)).append(1, '%');
  }
  if (!robots.empty()) line.append(": ").append(robots);
  if (!interrupted_)
    line.append("  ").append(InLanguage(Say(texts::kWatchTallyWaiting), language_));
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about "\r" + a string here.
  std::string shown(1, '\r');
  // Trimmed to one column less than the width, then cleared to the line end so that the rest of a
  // longer earlier line disappears.
  shown.append(FitWidth(line, columns_ - 1)).append("\x1b[K");
  Print(stderr, shown);
  drawn_ = true;
  drawnAtMs_ = now;
}

}  // namespace kaviro::cli
