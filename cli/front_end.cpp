/*
 * Turns a write's feedback calls into output of two kinds. FrontEnd takes its mutex on each
 * state-changing call, updates the stage, status, failure, progress and last reported address,
 * then calls an On hook with the lock still held. ConsoleFeedback renders the hooks as a bar
 * redrawn in place or as sparse lines; JsonFeedback renders them as one JSON object per line.
 * Facts reads the same state to decide the outcome, and End hands the final WriteEnd to OnEnd
 * under the same lock.
 */
#include "front_end.h"

#include <algorithm>
#include <cstdio>

#include "cli_texts.h"
#include "console.h"
#include "flash/flash.h"
#include "json.h"
#include "link/link_report.h"
#include "output.h"

namespace kaviro::cli {

namespace {

// Fewer redraws than steps: a block every few milliseconds would flood a
// slow terminal.
constexpr std::int64_t kRedrawMs = 80;
// A stage shows progress lines in a log only once it has run this long.
constexpr std::int64_t kLongStageMs = 2000;

// Only these stages' progress counts bytes, so line mode prints tenths only for them.
bool CountsBytes(Stage stage) {
  return stage == Stage::kKernel || stage == Stage::kWrite || stage == Stage::kVerify;
}

// Which tenth of the range the position has reached, 0 to 10; e.g. 700 of 2048 gives 7000/2048 =
// 3. An empty range gives 0.
int Tenth(std::int32_t position, std::int32_t range) {
  return range > 0 ? static_cast<int>(std::int64_t{position} * 10 / range) : 0;
}

}  // namespace

FrontEnd::FrontEnd(std::int32_t port, std::string device, bool hid, Language language)
    : language_(language), port_(port), device_(std::move(device)), hid_(hid) {}

void FrontEnd::SetStatus(const Message& text) {
  std::lock_guard lock(mutex_);
  const Stage stage = StageOf(text, stage_);
  const bool newStage = stage != stage_;
  // A new stage forgets the address, so a failure there is not blamed on the previous stage's last
  // block.
  if (newStage) address_ = -1;
  stage_ = stage;
  lastStatus_ = text;
  finished_ = text.source == &texts::kFinished;
  // Where the write is, for a failure that does not say.
  if (text.source == &texts::kWritingBlock || text.source == &texts::kVerifyingBlock ||
      text.source == &texts::kEchoMismatch) {
    address_ = text.number;
  } else if (text.source == &texts::kSendingKernel) {
    // Kernel numbers are offsets from KERNEL_BASE, turned here into an absolute address.
    address_ = KERNEL_BASE + text.number;
  }
  OnStatus(InLanguage(text, language_), newStage);
}

void FrontEnd::ResetProgress(std::int32_t range, std::int32_t step) {
  std::lock_guard lock(mutex_);
  range_ = range;
  step_ = step;
  position_ = 0;
  OnProgress();
}

void FrontEnd::ZeroProgress() {
  std::lock_guard lock(mutex_);
  position_ = 0;
  OnProgress();
}

void FrontEnd::StepProgress() {
  std::lock_guard lock(mutex_);
  // Clamped so extra steps never push the position past the range.
  position_ = std::min(range_, position_ + step_);
  OnStep();
  // Each step of the synchronisation ends one attempt; the read it made
  // tells whether the robot said anything.
  if (stage_ == Stage::kSync) {
    // Attempts are numbered from 1; the count is never reset, so it runs across all sync-stage
    // steps of this object.
    ++syncSteps_;
    if (LastLinkReport().last == LinkOutcome::kSilent) OnNoAnswer(syncSteps_);
  }
}

void FrontEnd::ShowWarning(const Message& text) {
  std::lock_guard lock(mutex_);
  // The Abort command's own notice is no failure: the write may still end
  // well if the interrupt came during its last step.
  if (text.source == &texts::kAborted) {
    // Only the first abort notice reaches the hook; it is not kept as a failure and does not
    // change finished.
    if (!abortRequested_) OnAbortRequested();
    abortRequested_ = true;
    return;
  }
  // The first failure is kept for Facts; later ones are still shown.
  if (!failure_) failure_ = text;
  OnFailure(InLanguage(text, language_));
}

std::int32_t FrontEnd::GetPortNumber() {
  std::lock_guard lock(mutex_);
  return port_;
}

WriteFacts FrontEnd::Facts() const {
  std::lock_guard lock(mutex_);
  WriteFacts facts;
  // A finished text after a failure still counts as not finished.
  facts.finished = finished_ && !failure_;
  facts.abortRequested = abortRequested_;
  facts.hid = hid_;
  facts.stage = stage_;
  facts.lastStatus = lastStatus_;
  facts.failure = failure_;
  facts.address = address_;
  facts.link = LastLinkReport();
  facts.device = device_;
  return facts;
}

void FrontEnd::End(const WriteEnd& end) {
  std::lock_guard lock(mutex_);
  OnEnd(end);
}

// The bar is used only on a terminal at normal verbosity; only then is the terminal width asked
// for, otherwise 80 columns are assumed.
ConsoleFeedback::ConsoleFeedback(std::int32_t port, std::string device, bool hid, Language language,
                                 std::int32_t firmwareLength, bool terminal, Verbosity verbosity,
                                 std::FILE* out, std::FILE* err)
    : FrontEnd(port, std::move(device), hid, language),
      bar_(firmwareLength),
      showBar_(terminal && verbosity == Verbosity::kNormal),
      verbosity_(verbosity),
      out_(out),
      err_(err),
      columns_(showBar_ ? TerminalColumns() : 80) {}

void ConsoleFeedback::Line(std::FILE* stream, const std::string& text) {
  PrintLine(stream, text);
  // OnStep compares against this time, so a progress line appears only once kLongStageMs have
  // passed since any line.
  lastLineMs_ = SteadyMs();
}

void ConsoleFeedback::OnStatus(const std::string& text, bool newStage) {
  if (showBar_) {
    bar_.SetText(text);
    Draw(newStage);
    return;
  }
  // lastStatus_ already holds this status, so normal line mode skips mere counting texts unless
  // they open a stage; quiet prints no status.
  if (verbosity_ == Verbosity::kVerbose ||
      (verbosity_ == Verbosity::kNormal && (newStage || !IsProgressText(lastStatus_)))) {
    Line(out_, text);
  }
}

void ConsoleFeedback::OnProgress() {
  // Each reset or zero starts the tenths afresh, so a stage that runs again prints its lines
  // again.
  printedTenth_ = 0;
  if (!showBar_) return;
  bar_.Reset(range_, step_, SteadyMs());
  Draw(true);
}

void ConsoleFeedback::OnStep() {
  if (showBar_) {
    bar_.MoveTo(position_);
    Draw(false);
    return;
  }
  // A log gets a line per tenth of a stage that takes long, not per block.
  if (verbosity_ != Verbosity::kNormal || !CountsBytes(stage_)) return;
  const int tenth = Tenth(position_, range_);
  // Prints only for a later tenth below 10, at least kLongStageMs after the last line; e.g. tenth
  // 3 with 2500 ms since the last line prints the status with 30 and sets printedTenth_ to 3.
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
  const std::string text = InLanguage(Say(texts::kAborting), language_);
  if (showBar_) {
    bar_.SetText(text);
    Draw(true);
  } else if (verbosity_ != Verbosity::kQuiet) {
    Line(err_, "kaviro-cli: " + text);
  }
}

void ConsoleFeedback::OnEnd(const WriteEnd& end) {
  // The bar is wiped first so the end's lines start at the beginning of the line.
  Clear();
  if (end.result == WriteEnd::Result::kWritten) {
    // The bar is gone: what it said last stays as a line.
    if (showBar_) Line(out_, InLanguage(lastStatus_, language_));
    Line(out_, SummaryLine(end, language_));
    if (!end.note.empty()) Line(err_, "kaviro-cli: " + end.note);
    return;
  }
  // A write that did not end written shows the failure text, its explanation line and the
  // checklist, all on err_.
  if (!end.text.empty()) Line(err_, "kaviro-cli: " + end.text);
  if (!end.line.empty()) Line(err_, "kaviro-cli: " + end.line);
  for (const std::string& item : end.checklist) Line(err_, item);
}

void ConsoleFeedback::Draw(bool force) {
  const std::int64_t now = SteadyMs();
  // Redraws at most every kRedrawMs unless forced; the first draw always happens.
  if (!force && drawn_ && now - drawnAtMs_ < kRedrawMs) return;
  // One column short of the width, so the cursor never wraps to a new line.
  const std::string line = RenderBar(bar_.View(now), columns_ - 1);
  // \r returns to the line's start and \x1b[K erases whatever a longer earlier bar left.
  Print(err_, "\r" + line + "\x1b[K");
  drawn_ = true;
  drawnAtMs_ = now;
}

void ConsoleFeedback::Clear() {
  if (!drawn_) return;
  Print(err_, "\r\x1b[K");
  drawn_ = false;
}

JsonFeedback::JsonFeedback(std::int32_t port, std::string device, bool hid, Language language,
                           Verbosity verbosity, std::FILE* out)
    : FrontEnd(port, std::move(device), hid, language), verbosity_(verbosity), out_(out) {}

void JsonFeedback::OnStatus(const std::string& text, bool) {
  Emit(JsonObject().Add("event", "status").Add("stage", StageId(stage_)).Add("text", text).Text());
}

void JsonFeedback::OnProgress() {
  emittedTenth_ = 0;
  Emit(JsonObject()
           .Add("event", "progress")
           .Add("stage", StageId(stage_))
           .Add("range", range_)
           .Add("step", step_)
           .Text());
}

void JsonFeedback::OnStep() {
  if (verbosity_ != Verbosity::kVerbose) {
    const int tenth = Tenth(position_, range_);
    // Outside verbose, a step is emitted only on a new tenth or at the range; e.g. range 1000 with
    // step 1 emits positions 100, 200 through 1000, and each step after that, since the position
    // stays at the range.
    if (tenth <= emittedTenth_ && position_ < range_) return;
    emittedTenth_ = tenth;
  }
  Emit(JsonObject()
           .Add("event", "step")
           .Add("stage", StageId(stage_))
           .Add("position", position_)
           .Text());
}

void JsonFeedback::OnNoAnswer(int attempt) {
  Emit(JsonObject()
           .Add("event", "no-answer")
           .Add("stage", StageId(stage_))
           .Add("attempt", attempt)
           .Add("attempts", SYNC_ATTEMPTS)
           .Add("text", InLanguage(Say(texts::kNoAnswerAttempt, attempt, SYNC_ATTEMPTS), language_))
           .Text());
}

void JsonFeedback::OnFailure(const std::string& text) {
  Emit(JsonObject().Add("event", "warning").Add("stage", StageId(stage_)).Add("text", text).Text());
}

void JsonFeedback::OnAbortRequested() {
  Emit(JsonObject()
           .Add("event", "interrupt")
           .Add("stage", StageId(stage_))
           .Add("text", InLanguage(Say(texts::kAborting), language_))
           .Text());
}

void JsonFeedback::OnEnd(const WriteEnd& end) { Emit(JsonEndLine(end)); }

void JsonFeedback::Emit(const std::string& line) { PrintLine(out_, line); }

std::string JsonEndLine(const WriteEnd& end) {
  JsonObject object;
  object.Add("event", "end")
      .Add("result", ResultName(end.result))
      .Add("exit", end.exitCode)
      .Add("stage", StageId(end.stage))
      .Add("robot", RobotStateId(end.robot));
  if (!end.reason.empty()) object.Add("reason", end.reason);
  if (end.address >= 0) object.Add("address", end.address);
  if (end.limit >= 0) object.Add("limit", end.limit);
  if (!end.device.empty()) object.Add("device", end.device);
  if (end.result == WriteEnd::Result::kWritten) {
    object.Add("bytes", end.figures.bytes)
        .Add("blocks", end.figures.blocks)
        .Add("blank_blocks", end.figures.blankBlocks)
        .Add("ms", end.figures.milliseconds);
  } else if (end.link.fault != LinkFault::kNone) {
    // System error codes are added only when the link reports a fault, and only those that are
    // nonzero.
    if (end.link.errorNumber != 0) object.Add("errno", end.link.errorNumber);
    if (end.link.win32Error != 0) {
      object.Add("win32_error", static_cast<std::int64_t>(end.link.win32Error));
    }
    if (!end.link.Describe().empty()) object.Add("system", end.link.Describe());
    if (!end.link.holders.empty()) {
      // Only the first process holding the device is named.
      object.Add("holder_pid", static_cast<std::int64_t>(end.link.holders.front().pid))
          .Add("holder", end.link.holders.front().name);
    }
  }
  if (!end.text.empty()) object.Add("text", end.text);
  if (!end.line.empty()) object.Add("detail", end.line);
  if (!end.checklist.empty()) {
    std::string joined;
    // Checklist items are joined with newlines into one string field.
    for (const std::string& item : end.checklist) joined += (joined.empty() ? "" : "\n") + item;
    object.Add("checklist", joined);
  }
  if (!end.note.empty()) object.Add("note", end.note);
  return object.Text();
}

std::string SummaryLine(const WriteEnd& end, Language language) {
  char seconds[32];
  // One decimal of seconds; e.g. 12345 ms becomes "12.3".
  std::snprintf(seconds, sizeof seconds, "%.1f",
                static_cast<double>(end.figures.milliseconds) / 1000.0);
  return InLanguage(Say(texts::kSummary, end.device.c_str(), static_cast<int>(end.figures.bytes),
                        end.figures.blocks, end.figures.blankBlocks, seconds),
                    language);
}

}  // namespace kaviro::cli
