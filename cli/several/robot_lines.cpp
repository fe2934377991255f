/*
 * Turns one child's JSON events into port-prefixed lines and bar moves for a robot among several,
 * and thins step events for JSON output. RobotLines::Event keeps the stage, the last status and
 * the last printed tenth across calls, so events must come in the child's order. End is called
 * with the child's final result.
 */
#include "several/robot_lines.h"

#include "report/texts.h"

namespace kaviro::cli {

namespace {

// A stage shows progress lines in a log only once it has run this long, as
// one robot's own write does.
constexpr std::int64_t kLongStageMs = 2000;

// Only these stages print a progress line per tenth; the others just move the bar.
bool CountsBytes(Stage stage) {
  return stage == Stage::kKernel || stage == Stage::kWrite || stage == Stage::kVerify;
}

}  // namespace

Verbosity VerbosityOf(const SeveralSetup& setup) {
  return setup.quiet ? Verbosity::kQuiet : setup.verbose ? Verbosity::kVerbose : Verbosity::kNormal;
}

bool StepFilter::Pass(const Json& event) {
  const std::string kind = JsonText(event, "event");
  if (kind == "progress") {
    range_ = JsonNumber(event, "range");
    tenth_ = 0;
  }
  if (kind != "step" || verbose_) return true;
  // As JsonFeedback thins its own steps.
  const std::int64_t position = JsonNumber(event, "position");
  // With range 1000, position 250 gives tenth 2. A step passes only above the last passed tenth or
  // at the range's end, so after 2, positions 250 to 299 are dropped and 300 passes as 3.
  const int tenth = range_ > 0 ? static_cast<int>(position * 10 / range_) : 0;
  if (tenth <= tenth_ && position < range_) return false;
  tenth_ = tenth;
  return true;
}

Stage StageFromId(const std::string& id) {
  for (int i = static_cast<int>(Stage::kStart); i <= static_cast<int>(Stage::kDone); ++i) {
    const auto stage = static_cast<Stage>(i);
    if (id == StageId(stage)) return stage;
  }
  // An unknown or missing id maps to kStart as well.
  return Stage::kStart;
}

RobotLines::RobotLines(std::string port, const SeveralSetup& setup, const ImagePlan& plan,
                       std::int32_t firmwareLength)
    : port_(std::move(port)),
      language_(setup.language),
      verbosity_(VerbosityOf(setup)),
      bar_(firmwareLength, setup.language) {
  bar_.SetPlan(plan);
}

std::vector<RobotLine> RobotLines::Event(const Json& event) {
  std::vector<RobotLine> lines;
  const std::string kind = JsonText(event, "event");
  const Stage stage = StageFromId(JsonText(event, "stage"));
  // Every kind of event updates stage_, so in normal mode a status prints only when no earlier
  // event already carried its stage, or when it is a no-answer.
  const bool newStage = stage != stage_;
  stage_ = stage;
  const std::int64_t now = SteadyMs();
  if (kind == "status" || kind == "no-answer") {
    status_ = JsonText(event, "text");
    bar_.SetText(status_);
    if (verbosity_ == Verbosity::kVerbose ||
        (verbosity_ == Verbosity::kNormal && (newStage || kind == "no-answer"))) {
      lines.push_back({stdout, port_ + ": " + status_});
    }
  } else if (kind == "progress") {
    bar_.Reset(static_cast<std::int32_t>(JsonNumber(event, "range")),
               static_cast<std::int32_t>(JsonNumber(event, "step")), now);
    printedTenth_ = 0;
  } else if (kind == "step") {
    bar_.MoveTo(static_cast<std::int32_t>(JsonNumber(event, "position")));
    const int tenth = bar_.Tenth();
    if (verbosity_ == Verbosity::kNormal && CountsBytes(stage_) && tenth > printedTenth_ &&
        tenth < 10 && now - lastLineMs_ >= kLongStageMs) {
      printedTenth_ = tenth;
      lines.push_back(
          {stdout,
           port_ + ": " +
               InLanguage(Say(texts::kProgressLine, status_.c_str(), tenth * 10), language_)});
    }
  } else if (kind == "interrupt") {
    bar_.Stop(false);
    bar_.SetText(JsonText(event, "text"));
    if (verbosity_ != Verbosity::kQuiet) {
      lines.push_back({stderr, port_ + ": " + JsonText(event, "text")});
    }
  }
  // Any printed line restarts the two-second gap.
  if (!lines.empty()) lastLineMs_ = now;
  return lines;
}

std::vector<RobotLine> RobotLines::End(const WriteEnd& end, const std::string& why) const {
  std::vector<RobotLine> lines;
  if (end.result == WriteEnd::Result::kWritten) {
    WriteEnd shown = end;
    shown.device = port_;
    lines.push_back({stdout, SummaryLine(shown, language_)});
    if (!end.note.empty() && verbosity_ != Verbosity::kQuiet) {
      lines.push_back({stderr, port_ + ": " + end.note});
    }
    return lines;
  }
  // The explanation says the stage, the reason, the robot's state and what
  // to do; without an end event, why the write never got that far.
  lines.push_back({stderr, port_ + ": " + (!end.line.empty() ? end.line : why)});
  if (verbosity_ == Verbosity::kQuiet) return lines;
  for (const std::string& item : end.checklist) lines.push_back({stderr, port_ + ": " + item});
  if (!end.note.empty()) lines.push_back({stderr, port_ + ": " + end.note});
  return lines;
}

}  // namespace kaviro::cli
