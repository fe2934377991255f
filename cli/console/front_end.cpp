#include "console/front_end.h"

#include <algorithm>
#include <cstdio>

#include "console/console.h"
#include "flash/flash.h"
#include "report/output.h"
#include "report/texts.h"

namespace kaviro::cli {

namespace {

// Fewer redraws than steps: a block every few milliseconds would flood a
// slow terminal.
constexpr std::int64_t kRedrawMs = 80;
// A stage shows progress lines in a log only once it has run this long.
constexpr std::int64_t kLongStageMs = 2000;

bool CountsBytes(Stage stage) {
  return stage == Stage::kKernel || stage == Stage::kWrite || stage == Stage::kVerify;
}

}  // namespace

ConsoleFeedback::ConsoleFeedback(std::int32_t port, std::string device, bool hid, Language language,
                                 std::int32_t firmwareLength, bool terminal, Verbosity verbosity,
                                 std::FILE* out, std::FILE* err)
    : FrontEnd(port, std::move(device), hid, language),
      bar_(firmwareLength, language),
      showBar_(terminal && verbosity == Verbosity::kNormal),
      verbosity_(verbosity),
      out_(out),
      err_(err),
      columns_(showBar_ ? TerminalColumns() : 80) {}

void ConsoleFeedback::Line(std::FILE* stream, const std::string& text) {
  PrintLine(stream, text);
  lastLineMs_ = SteadyMs();
}

void ConsoleFeedback::OnStatus(const std::string& text, bool newStage) {
  if (showBar_) {
    // A text that counts blocks of the padded copy would contradict the
    // bar's bytes: the bar names the stage instead.
    bar_.SetText(IsProgressText(lastStatus_) ? InLanguage(Say(StagePhrase(stage_)), language_)
                                             : text);
    Draw(newStage);
    return;
  }
  if (verbosity_ == Verbosity::kVerbose ||
      (verbosity_ == Verbosity::kNormal && (newStage || !IsProgressText(lastStatus_)))) {
    Line(out_, text);
  }
}

void ConsoleFeedback::SetPlan(const ImagePlan& plan) { bar_.SetPlan(plan); }

void ConsoleFeedback::OnProgress() {
  printedTenth_ = 0;
  bar_.Reset(range_, step_, SteadyMs());
  if (showBar_) Draw(true);
}

void ConsoleFeedback::OnStep() {
  bar_.MoveTo(position_);
  if (showBar_) {
    Draw(false);
    return;
  }
  // A log gets a line per tenth of a stage that takes long, not per block.
  if (verbosity_ != Verbosity::kNormal || !CountsBytes(stage_)) return;
  const int tenth = bar_.Tenth();
  if (tenth <= printedTenth_ || tenth >= 10 || SteadyMs() - lastLineMs_ < kLongStageMs) return;
  printedTenth_ = tenth;
  Line(out_,
       InLanguage(Say(texts::kProgressLine, InLanguage(lastStatus_, language_).c_str(), tenth * 10),
                  language_));
}

void ConsoleFeedback::OnNoAnswer(int attempt) {
  const std::string text =
      InLanguage(Say(texts::kNoAnswerAttempt, attempt, SYNC_ATTEMPTS), language_);
  if (showBar_) {
    bar_.SetText(text);
    Draw(true);
  } else if (verbosity_ != Verbosity::kQuiet) {
    Line(out_, text);
  }
}

// Failures are shown at the end, after the bar and before the explanation.
void ConsoleFeedback::OnFailure(const std::string&) {}

void ConsoleFeedback::OnAbortRequested() {
  const std::string text = InLanguage(AbortingText(interrupt_, audience_), language_);
  bar_.Stop(false);  // no time left is guessed for a write about to stop
  if (showBar_) {
    bar_.SetText(text);
    Draw(true);
  } else if (verbosity_ != Verbosity::kQuiet) {
    Line(err_, "kaviro-cli: " + text);
  }
}

void ConsoleFeedback::OnEnd(const WriteEnd& end) {
  Clear();
  if (end.result == WriteEnd::Result::kWritten) {
    // The bar is gone: what it said last stays as a line.
    if (showBar_) Line(out_, InLanguage(lastStatus_, language_));
    Line(out_, SummaryLine(end, language_));
    if (!end.note.empty()) Line(err_, "kaviro-cli: " + end.note);
    return;
  }
  // Quiet: the final line only, the explanation (its state and next step).
  if (verbosity_ == Verbosity::kQuiet && !end.line.empty()) {
    Line(err_, "kaviro-cli: " + end.line);
    return;
  }
  if (!end.text.empty()) Line(err_, "kaviro-cli: " + end.text);
  if (!end.line.empty()) Line(err_, "kaviro-cli: " + end.line);
  for (const std::string& item : end.checklist) Line(err_, item);
  if (!end.note.empty()) Line(err_, "kaviro-cli: " + end.note);
}

void ConsoleFeedback::Draw(bool force) {
  const std::int64_t now = SteadyMs();
  if (!force && drawn_ && now - drawnAtMs_ < kRedrawMs) return;
  // One column short of the width, so the cursor never wraps to a new line.
  const std::string line = RenderBar(bar_.View(now), columns_ - 1);
  Print(err_, "\r" + line + "\x1b[K");
  drawn_ = true;
  drawnAtMs_ = now;
}

void ConsoleFeedback::Clear() {
  if (!drawn_) return;
  Print(err_, "\r\x1b[K");
  drawn_ = false;
}

int ShowStop(const Stop& stop, bool json, Language language) {
  for (const Message& line : stop.lines) {
    const std::string shown = InLanguage(line, language);
    // Lines that begin with blanks belong to the line above (a list).
    PrintLine(stderr, shown.rfind("  ", 0) == 0 ? shown : "kaviro-cli: " + shown);
  }
  PrintLine(stderr, "kaviro-cli: " + InLanguage(Say(texts::kUntouched), language));
  if (json) PrintLine(stdout, JsonEndLine(StopEnd(stop, language)));
  return kExitUntouched;
}

}  // namespace kaviro::cli
