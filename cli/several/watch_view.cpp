#include "several/watch_view.h"

#include <cstdio>
#include <filesystem>

#include "console/console.h"
#include "console/progress_bar.h"
#include "report/output.h"
#include "report/texts.h"
#include "several/watch_texts.h"

namespace kaviro::cli {

namespace {

constexpr std::int64_t kRedrawMs = 200;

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

std::string ResultWord(WriteEnd::Result result, Language language) {
  const Text& word = result == WriteEnd::Result::kWritten   ? texts::kWatchWritten
                     : result == WriteEnd::Result::kAborted ? texts::kWatchAborted
                                                            : texts::kWatchFailed;
  return InLanguage(Say(word), language);
}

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
  if (result.result == WriteEnd::Result::kFailed && !result.text.empty()) {
    line += "  " + OneLine(result.text);
  }
  return line;
}

std::string SummaryText(const WatchTotals& totals, Language language) {
  std::string text =
      InLanguage(Say(texts::kWatchSummary, totals.written, static_cast<int>(totals.failed.size()),
                     static_cast<int>(totals.aborted.size())),
                 language);
  std::string failed, aborted, held;
  for (const RobotResult& result : totals.failed) {
    failed += (failed.empty() ? "" : "; ") + Named(result.device, language) +
              (result.text.empty() ? "" : ": " + OneLine(result.text));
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
  return text;
}

WatchView::WatchView(Mode mode, Language language, bool verbose, bool quiet)
    : mode_(mode), language_(language), verbose_(verbose), quiet_(quiet) {
  if (mode == Mode::kTerminal) columns_ = TerminalColumns();
}

void WatchView::Started(const std::string& file, std::int32_t bytes, std::int32_t blocks,
                        const std::string& sha256) {
  std::lock_guard lock(mutex_);
  const std::string name = std::filesystem::path(file).filename().string();
  const std::string text = InLanguage(
      Say(texts::kWatchWaiting, name.c_str(), static_cast<int>(bytes), static_cast<int>(blocks)),
      language_);
  if (mode_ == Mode::kJson) {
    PrintLine(stdout, JsonObject()
                          .Add("event", "watch")
                          .Add("file", file)
                          .Add("sha256", sha256)
                          .Add("bytes", bytes)
                          .Add("blocks", blocks)
                          .Add("text", text)
                          .Text());
    return;
  }
  if (!quiet_) Line(stderr, "kaviro-cli: " + text);
  Draw(true);
}

void WatchView::Ignored(const PluggedDevice& device) {
  std::lock_guard lock(mutex_);
  const std::string text =
      InLanguage(Say(texts::kWatchIgnored, device.description.c_str()), language_);
  if (mode_ == Mode::kJson) {
    PrintLine(
        stdout,
        JsonObject().Add("event", "ignored").Add("port", device.port).Add("text", text).Text());
    return;
  }
  if (!quiet_) Line(stderr, "kaviro-cli: " + text);
}

void WatchView::Held(int robotId, const PluggedDevice& device, int limit) {
  std::lock_guard lock(mutex_);
  const std::string text =
      InLanguage(Say(texts::kWatchHeld, Named(device, language_).c_str(), limit), language_);
  if (mode_ == Mode::kJson) {
    PrintLine(stdout, Prefix(robotId, device.port) +
                          JsonObject().Add("event", "held").Add("text", text).Text().substr(1));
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
              Prefix(robotId, device.port) +
                  JsonObject().Add("event", "unplugged").Add("text", text).Text().substr(1));
    return;
  }
  if (verbose_) Line(stdout, text);
}

void WatchView::WriteStarted(int robotId, int attempt, const PluggedDevice& device) {
  std::lock_guard lock(mutex_);
  running_[robotId] = {device, "", 0, 0};
  if (mode_ == Mode::kJson) {
    JsonObject event;
    event.Add("robot_id", robotId).Add("port", device.port).Add("event", "plugged");
    if (!device.serialNumber.empty()) event.Add("serial", device.serialNumber);
    if (!device.location.empty()) event.Add("location", device.location);
    event.Add("attempt", attempt).Add("description", device.description);
    PrintLine(stdout, event.Text());
    return;
  }
  if (verbose_) Line(stdout, device.port + ": " + device.description);
  Draw(true);
}

void WatchView::ChildEvent(int robotId, const std::string& line, const JsonFields& fields) {
  std::lock_guard lock(mutex_);
  const std::string event = fields.Text("event");
  auto it = running_.find(robotId);
  if (it != running_.end()) {
    Running& robot = it->second;
    if (!fields.Text("stage").empty()) robot.stage = fields.Text("stage");
    if (event == "progress") {
      robot.range = fields.Number("range");
      robot.position = 0;
    } else if (event == "step") {
      robot.position = fields.Number("position");
    }
  }
  // The end comes as the robot's result, with the watch's own figures.
  if (event == "end") return;
  if (mode_ == Mode::kJson) {
    if (it != running_.end())
      PrintLine(stdout, Prefix(robotId, it->second.device.port) + line.substr(1));
    return;
  }
  if (verbose_ && it != running_.end() && (event == "status" || event == "no-answer")) {
    Line(stdout, it->second.device.port + ": " + fields.Text("text"));
  }
  Draw(false);
}

void WatchView::ChildStray(int robotId, const std::string& line) {
  std::lock_guard lock(mutex_);
  auto it = running_.find(robotId);
  const std::string port = it != running_.end() ? it->second.device.port : "?";
  Line(stderr, port + ": " + line);
}

void WatchView::Result(const RobotResult& result) {
  std::lock_guard lock(mutex_);
  running_.erase(result.robotId);
  if (mode_ == Mode::kJson) {
    // The child's end event, named for what it is here, with the watch's figures.
    JsonObject extra;
    extra.Add("event", "result")
        .Add("attempt", result.attempt)
        .Add("duration_ms", result.milliseconds);
    if (!result.device.serialNumber.empty()) extra.Add("serial", result.device.serialNumber);
    if (!result.device.location.empty()) extra.Add("location", result.device.location);
    JsonFields fields;
    std::string rest;
    if (!result.endLine.empty() && ParseJsonFields(result.endLine, &fields)) {
      // Everything but its "event", after ours.
      const std::size_t comma = result.endLine.find(',');
      rest = comma == std::string::npos ? "}" : result.endLine.substr(comma);
    } else {
      JsonObject own;
      own.Add("result", ResultName(result.result)).Add("device", result.device.port);
      if (!result.text.empty()) own.Add("text", result.text);
      rest = own.Text();
      rest[0] = ',';
    }
    const std::string head = extra.Text();
    PrintLine(stdout,
              Prefix(result.robotId, result.device.port) + head.substr(1, head.size() - 2) + rest);
    return;
  }
  Line(stdout, ResultLine(result, language_));
  if (result.result != WriteEnd::Result::kWritten) {
    const std::string port = result.device.port;
    if (result.result == WriteEnd::Result::kFailed && !result.detail.empty()) {
      Line(stderr, port + ": " + OneLine(result.detail));
    }
    if (!interrupted_) Line(stderr, port + ": " + InLanguage(Say(texts::kWatchRetry), language_));
  }
  Draw(true);
}

void WatchView::Tally(int written, int failed, int writing) {
  std::lock_guard lock(mutex_);
  const bool changed = written != written_ || failed != failed_ || writing != writing_;
  written_ = written;
  failed_ = failed;
  writing_ = writing;
  if (mode_ == Mode::kJson) {
    if (!changed) return;
    PrintLine(stdout, JsonObject()
                          .Add("event", "tally")
                          .Add("written", written)
                          .Add("failed", failed)
                          .Add("writing", writing)
                          .Text());
    return;
  }
  Draw(changed);
}

void WatchView::Interrupted() {
  std::lock_guard lock(mutex_);
  interrupted_ = true;
  const std::string text = InLanguage(Say(texts::kWatchInterrupted), language_);
  if (mode_ == Mode::kJson) {
    PrintLine(stdout, JsonObject().Add("event", "interrupt").Add("text", text).Text());
    return;
  }
  Line(stderr, "kaviro-cli: " + text);
}

void WatchView::Summary(const WatchTotals& totals, int exitCode) {
  std::lock_guard lock(mutex_);
  Erase();
  const std::string text = SummaryText(totals, language_);
  if (mode_ == Mode::kJson) {
    const char* result = exitCode == kExitAborted ? "aborted"
                         : exitCode == kExitOk    ? "written"
                                                  : "failed";
    PrintLine(stdout, JsonObject()
                          .Add("event", "end")
                          .Add("result", result)
                          .Add("exit", exitCode)
                          .Add("written", totals.written)
                          .Add("failed", static_cast<int>(totals.failed.size()))
                          .Add("aborted", static_cast<int>(totals.aborted.size()))
                          .Add("held", static_cast<int>(totals.held.size()))
                          .Add("ignored", totals.ignored)
                          .Add("text", text)
                          .Text());
    return;
  }
  PrintLine(stdout, text);
}

void WatchView::Tick() {
  std::lock_guard lock(mutex_);
  Draw(false);
}

std::string WatchView::Prefix(int robotId, const std::string& port) const {
  return "{\"robot_id\":" + std::to_string(robotId) + ",\"port\":" + JsonQuote(port) + ",";
}

void WatchView::Line(std::FILE* stream, const std::string& text) {
  Erase();
  PrintLine(stream, text);
}

void WatchView::Erase() {
  if (!drawn_) return;
  Print(stderr, "\r\x1b[K");
  drawn_ = false;
}

void WatchView::Draw(bool force) {
  if (mode_ != Mode::kTerminal) return;
  const std::int64_t now = SteadyMs();
  if (!force && drawn_ && now - drawnAtMs_ < kRedrawMs) return;
  std::string line = InLanguage(
      Say(texts::kWatchTally, written_, failed_, static_cast<int>(running_.size())), language_);
  std::string robots;
  for (const auto& [id, robot] : running_) {
    if (!robots.empty()) robots.append(", ");
    robots.append(std::filesystem::path(robot.device.port).filename().string());
    if (!robot.stage.empty()) robots.append(1, ' ').append(robot.stage);
    if (robot.range > 0) {
      robots.append(1, ' ')
          .append(std::to_string(robot.position * 100 / robot.range))
          .append(1, '%');
    }
  }
  if (!robots.empty()) line.append(": ").append(robots);
  if (!interrupted_)
    line.append("  ").append(InLanguage(Say(texts::kWatchTallyWaiting), language_));
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about "\r" + a string here.
  std::string shown(1, '\r');
  shown.append(FitWidth(line, columns_ - 1)).append("\x1b[K");
  Print(stderr, shown);
  drawn_ = true;
  drawnAtMs_ = now;
}

}  // namespace kaviro::cli
