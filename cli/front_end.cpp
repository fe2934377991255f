#include "front_end.h"

#include <algorithm>

#include "console.h"
#include "json.h"

namespace kaviro::cli {

const char* ResultName(WriteEnd::Result result) {
  switch (result) {
    case WriteEnd::Result::kWritten:
      return "written";
    case WriteEnd::Result::kAborted:
      return "aborted";
    case WriteEnd::Result::kFailed:
      break;
  }
  return "failed";
}

FrontEnd::FrontEnd(std::int32_t port, Language language) : language_(language), port_(port) {}

void FrontEnd::SetStatus(const Message& text) {
  std::lock_guard lock(mutex_);
  lastStatus_ = InLanguage(text, language_);
  finished_ = text.ja == texts::kFinished.ja;
  OnStatus(lastStatus_);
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
  position_ = std::min(range_, position_ + step_);
  OnStep();
}

void FrontEnd::ShowWarning(const Message& text) {
  std::lock_guard lock(mutex_);
  warnings_.push_back(InLanguage(text, language_));
  OnWarning(warnings_.back());
}

std::int32_t FrontEnd::GetPortNumber() {
  std::lock_guard lock(mutex_);
  return port_;
}

void FrontEnd::End(const WriteEnd& end) {
  std::lock_guard lock(mutex_);
  OnEnd(end);
}

bool FrontEnd::Succeeded() const {
  std::lock_guard lock(mutex_);
  return warnings_.empty() && finished_;
}

std::vector<std::string> FrontEnd::Warnings() const {
  std::lock_guard lock(mutex_);
  return warnings_;
}

namespace {

// Fewer redraws than steps: a block every few milliseconds would flood a
// slow terminal.
constexpr std::int64_t kRedrawMs = 80;

}  // namespace

ConsoleFeedback::ConsoleFeedback(std::int32_t port, Language language, std::int32_t firmwareLength,
                                 bool showBar, std::FILE* out, std::FILE* err)
    : FrontEnd(port, language),
      bar_(firmwareLength),
      showBar_(showBar),
      out_(out),
      err_(err),
      columns_(showBar ? TerminalColumns() : 80) {}

void ConsoleFeedback::OnStatus(const std::string& text) {
  if (!showBar_) {
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
    return;
  }
  bar_.SetText(text);
  Draw(false);
}

void ConsoleFeedback::OnProgress() {
  if (!showBar_) return;
  bar_.Reset(range_, step_, SteadyMs());
  Draw(true);
}

void ConsoleFeedback::OnStep() {
  if (!showBar_) return;
  bar_.MoveTo(position_);
  Draw(false);
}

void ConsoleFeedback::OnWarning(const std::string& text) {
  Clear();
  std::fprintf(err_, "kaviro-cli: %s\n", text.c_str());
  std::fflush(err_);
  if (showBar_) Draw(true);
}

void ConsoleFeedback::OnEnd(const WriteEnd& end) {
  if (showBar_) {
    Clear();
    // The bar is gone: what it said last stays as a line.
    if (!lastStatus_.empty()) std::fprintf(out_, "%s\n", lastStatus_.c_str());
    std::fflush(out_);
  }
  if (!end.reason.empty()) std::fprintf(err_, "kaviro-cli: %s\n", end.reason.c_str());
  std::fflush(err_);
}

void ConsoleFeedback::Draw(bool force) {
  const std::int64_t now = SteadyMs();
  if (!force && drawn_ && now - drawnAtMs_ < kRedrawMs) return;
  // One column short of the width, so the cursor never wraps to a new line.
  const std::string line = RenderBar(bar_.View(now), columns_ - 1);
  std::fprintf(err_, "\r%s\x1b[K", line.c_str());
  std::fflush(err_);
  drawn_ = true;
  drawnAtMs_ = now;
}

void ConsoleFeedback::Clear() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", err_);
  std::fflush(err_);
  drawn_ = false;
}

JsonFeedback::JsonFeedback(std::int32_t port, Language language, std::FILE* out)
    : FrontEnd(port, language), out_(out) {}

void JsonFeedback::OnStatus(const std::string& text) {
  Emit(JsonObject().Add("event", "status").Add("text", text).Text());
}

void JsonFeedback::OnProgress() {
  Emit(JsonObject().Add("event", "progress").Add("range", range_).Add("step", step_).Text());
}

void JsonFeedback::OnStep() {
  Emit(JsonObject().Add("event", "step").Add("position", position_).Text());
}

void JsonFeedback::OnWarning(const std::string& text) {
  Emit(JsonObject().Add("event", "warning").Add("text", text).Text());
}

void JsonFeedback::OnEnd(const WriteEnd& end) { Emit(JsonEndLine(end)); }

void JsonFeedback::Emit(const std::string& line) {
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

std::string JsonEndLine(const WriteEnd& end) {
  JsonObject object;
  object.Add("event", "end").Add("result", ResultName(end.result)).Add("exit", end.exitCode);
  if (!end.text.empty()) object.Add("text", end.text);
  if (!end.reason.empty()) object.Add("reason", end.reason);
  return object.Text();
}

}  // namespace kaviro::cli
