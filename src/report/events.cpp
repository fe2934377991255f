/*
 * Implements FrontEnd, which takes a write's feedback calls under one mutex, records what they
 * imply (stage, last status, address, failure, abort) and then calls a virtual hook so a subclass
 * can show it. Facts reads the same state back as a WriteFacts snapshot. The link's counters come
 * from the watched LinkSession or, without one, the thread's last report, and are sampled at each
 * status so Facts can tell whether anything was sent since. JsonFeedback turns each hook into one
 * JSON line for its sink; JsonEndLine and SummaryLine render the end of a write.
 */
#include "report/events.h"

#include <algorithm>
#include <cstdio>

#include "flash/flash.h"
#include "link/link_report.h"
#include "link/link_session.h"
#include "report/json_line.h"
#include "report/output.h"
#include "report/texts.h"

namespace kaviro::cli {

namespace {

int Tenth(std::int32_t position, std::int32_t range) {
  // 64-bit arithmetic keeps position * 10 from overflowing: 37 of 120 gives tenth 3; a range of
  // zero or less gives 0.
  return range > 0 ? static_cast<int>(std::int64_t{position} * 10 / range) : 0;
}

}  // namespace

FrontEnd::FrontEnd(std::int32_t port, std::string device, bool hid, Language language)
    : language_(language), port_(port), device_(std::move(device)), hid_(hid) {}

void FrontEnd::SetStatus(const Message& text) {
  std::lock_guard lock(mutex_);
  const Stage stage = StageOf(text, stage_);
  const bool newStage = stage != stage_;
  // A status that moves into another stage clears the address, so a failure there reports none
  // from the stage before until a status of its own sets one.
  if (newStage) address_ = -1;
  stage_ = stage;
  lastStatus_ = text;
  quietSinceStatus_ = true;
  sendsAtStatus_ = Link().sends;
  // finished_ follows only the latest status, so any status after the finishing one clears it
  // again.
  finished_ = text.source == &texts::kFinished;
  if (text.source == &texts::kWritingBlock) {
    // blockBefore_ keeps the block written before the current one.
    blockBefore_ = lastBlock_;
    lastBlock_ = text.number;
  }
  if (text.source == &texts::kVerifyingBlock) {
    verifying_ = true;
    // Resampled at every verify status, so only link failures after the last one count in Facts.
    failuresWhenVerifying_ = Link().failures;
  }
  // Where the write is, for a failure that does not say.
  if (text.source == &texts::kWritingBlock || text.source == &texts::kVerifyingBlock ||
      text.source == &texts::kEchoMismatch) {
    address_ = text.number;
  } else if (text.source == &texts::kSendingKernel) {
    // Kernel status numbers are offsets into the kernel, made absolute by adding KERNEL_BASE.
    address_ = KERNEL_BASE + text.number;
  }
  OnStatus(InLanguage(text, language_), newStage);
}

void FrontEnd::ResetProgress(std::int32_t range, std::int32_t step) {
  std::lock_guard lock(mutex_);
  quietSinceStatus_ = false;
  range_ = range;
  step_ = step;
  position_ = 0;
  OnProgress();
}

void FrontEnd::ZeroProgress() {
  std::lock_guard lock(mutex_);
  quietSinceStatus_ = false;
  position_ = 0;
  OnProgress();
}

void FrontEnd::StepProgress() {
  std::lock_guard lock(mutex_);
  quietSinceStatus_ = false;
  // The position is clamped at the range: with range 100 and step 30 it runs 30, 60, 90, 100.
  position_ = std::min(range_, position_ + step_);
  OnStep();
  // Each step of the synchronisation ends one attempt; the read it made
  // tells whether the robot said anything.
  if (stage_ == Stage::kSync) {
    ++syncSteps_;
    if (Link().last == LinkOutcome::kSilent) OnNoAnswer(syncSteps_);
  }
}

void FrontEnd::ShowWarning(const Message& text) {
  std::lock_guard lock(mutex_);
  // The Abort command's own notice is no failure: the write may still end
  // well if the interrupt came during its last step.
  if (text.source == &texts::kAborted) {
    // Only the first abort notice reaches the hook; repeats are swallowed.
    if (!abortRequested_) OnAbortRequested();
    abortRequested_ = true;
    return;
  }
  // Only the first failure is kept for the outcome, but every one is still shown.
  if (!failure_) failure_ = text;
  OnFailure(InLanguage(text, language_));
}

// Takes no lock of its own; it runs inside the locked methods.
LinkReport FrontEnd::Link() const { return link_ ? link_->Report() : LastLinkReport(); }

void FrontEnd::NoteInterrupt(Interrupt which) {
  std::lock_guard lock(mutex_);
  interrupt_ = which;
}

std::int32_t FrontEnd::GetPortNumber() {
  std::lock_guard lock(mutex_);
  return port_;
}

WriteFacts FrontEnd::Facts() const {
  std::lock_guard lock(mutex_);
  WriteFacts facts;
  // A write counts as finished only if its latest status was the finishing one and no failure was
  // ever shown.
  facts.finished = finished_ && !failure_;
  facts.abortRequested = abortRequested_;
  facts.hid = hid_;
  facts.stage = stage_;
  facts.lastStatus = lastStatus_;
  facts.failure = failure_;
  facts.address = address_;
  facts.blockBefore = blockBefore_;
  facts.quietSinceStatus = quietSinceStatus_;
  facts.link = Link();
  facts.sentSinceStatus = facts.link.sends != sendsAtStatus_;
  facts.leaveBootFailed =
      facts.finished && verifying_ && facts.link.failures > failuresWhenVerifying_;
  facts.device = device_;
  facts.audience = audience_;
  return facts;
}

void FrontEnd::End(const WriteEnd& end) {
  std::lock_guard lock(mutex_);
  OnEnd(end);
}

JsonFeedback::JsonFeedback(std::int32_t port, std::string device, bool hid, Language language,
                           Verbosity verbosity, std::FILE* out)
    : JsonFeedback(port, std::move(device), hid, language, verbosity,
                   [out](const std::string& line) { PrintLine(out, line); }) {}

JsonFeedback::JsonFeedback(std::int32_t port, std::string device, bool hid, Language language,
                           Verbosity verbosity, Sink sink)
    : FrontEnd(port, std::move(device), hid, language),
      verbosity_(verbosity),
      sink_(std::move(sink)) {}

void JsonFeedback::OnStatus(const std::string& text, bool) {
  sink_(JsonLine({{"event", "status"}, {"stage", StageId(stage_)}, {"text", text}}));
}

void JsonFeedback::OnProgress() {
  // A reset restarts the sparse stepping at tenth zero.
  emittedTenth_ = 0;
  sink_(JsonLine(
      {{"event", "progress"}, {"stage", StageId(stage_)}, {"range", range_}, {"step", step_}}));
}

void JsonFeedback::OnStep() {
  if (verbosity_ != Verbosity::kVerbose) {
    const int tenth = Tenth(position_, range_);
    // Outside verbose a step is sent only on entering a new tenth or at the end: with range 100
    // and step 4, positions 12, 20, 32 and so on up to 100 go out.
    if (tenth <= emittedTenth_ && position_ < range_) return;
    emittedTenth_ = tenth;
  }
  sink_(JsonLine({{"event", "step"}, {"stage", StageId(stage_)}, {"position", position_}}));
}

void JsonFeedback::OnNoAnswer(int attempt) {
  sink_(JsonLine(
      {{"event", "no-answer"},
       {"stage", StageId(stage_)},
       {"attempt", attempt},
       {"attempts", SYNC_ATTEMPTS},
       {"text", InLanguage(Say(texts::kNoAnswerAttempt, attempt, SYNC_ATTEMPTS), language_)}}));
}

void JsonFeedback::OnFailure(const std::string& text) {
  sink_(JsonLine({{"event", "warning"}, {"stage", StageId(stage_)}, {"text", text}}));
}

void JsonFeedback::OnAbortRequested() {
  sink_(JsonLine({{"event", "interrupt"},
                  {"stage", StageId(stage_)},
                  {"signal", InterruptId(interrupt_)},
                  {"text", InLanguage(AbortingText(interrupt_, audience_), language_)}}));
}

void JsonFeedback::OnEnd(const WriteEnd& end) { sink_(JsonEndLine(end)); }

std::string JsonEndLine(const WriteEnd& end) {
  Json object = {{"event", "end"},
                 {"result", ResultName(end.result)},
                 {"exit", end.exitCode},
                 {"stage", StageId(end.stage)},
                 {"robot", RobotStateId(end.robot)}};
  // Optional fields appear only when set: a reason other than none, an address or limit of zero or
  // more, a device name.
  if (end.reason != Reason::kNone) object["reason"] = ReasonId(end.reason);
  if (end.address >= 0) object["address"] = end.address;
  if (end.limit >= 0) object["limit"] = end.limit;
  if (!end.device.empty()) object["device"] = end.device;
  // The figures are sent only for a written result.
  if (end.result == WriteEnd::Result::kWritten) {
    object["bytes"] = end.figures.bytes;
    object["blocks"] = end.figures.blocks;
    object["blank_blocks"] = end.figures.blankBlocks;
    object["ms"] = end.figures.milliseconds;
  }
  // A written robot left in boot mode says why, as a failure does.
  if (end.link.fault != LinkFault::kNone &&
      (end.result != WriteEnd::Result::kWritten || end.robot == RobotState::kWrittenInBoot)) {
    if (end.link.errorNumber != 0) object["errno"] = end.link.errorNumber;
    if (end.link.win32Error != 0) object["win32_error"] = end.link.win32Error;
    if (!end.link.Describe().empty()) object["system"] = end.link.Describe();
    // Only the first holder that locks the device is named.
    for (const DeviceHolder& holder : end.link.holders) {
      if (!holder.locks) continue;
      object["holder_pid"] = holder.pid;
      object["holder"] = holder.name;
      break;
    }
  }
  if (!end.text.empty()) object["text"] = end.text;
  if (!end.line.empty()) object["detail"] = end.line;
  if (!end.checklist.empty()) {
    std::string joined;
    // The checklist becomes one string field, its items joined with newlines.
    for (const std::string& item : end.checklist) joined += (joined.empty() ? "" : "\n") + item;
    object["checklist"] = joined;
  }
  if (!end.note.empty()) object["note"] = end.note;
  return JsonLine(object);
}

std::string SummaryLine(const WriteEnd& end, Language language) {
  char seconds[32];
  // Milliseconds to seconds with one decimal: 12345 ms gives "12.3".
  std::snprintf(seconds, sizeof seconds, "%.1f",
                static_cast<double>(end.figures.milliseconds) / 1000.0);
  return InLanguage(Say(texts::kSummary, end.device.c_str(), static_cast<int>(end.figures.bytes),
                        end.figures.blocks, end.figures.blankBlocks, seconds),
                    language);
}

}  // namespace kaviro::cli
