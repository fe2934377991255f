/*
 * Shows a write on a console: each status becomes a line on the output stream, each warning a
 * prefixed line on the error stream that is also kept, and a text progress bar is redrawn in place
 * on the error stream. Every public call except EnableControls takes the one mutex, so the write's
 * thread and a thread reading Succeeded or Warnings see the same state. Before a line is printed
 * the bar is wiped, and afterwards it is drawn again, so lines never mix with it; Close wipes it
 * for good.
 */
#include "console_feedback.h"

#include <algorithm>

#include "job/texts.h"

namespace kaviro::cli {

namespace {

// Width of the bar in cells; ClearBarLocked blanks this plus 8 columns, enough for "[", 30 cells,
// "] " and "100%" (37 columns).
constexpr int kBarCells = 30;

}  // namespace

ConsoleFeedback::ConsoleFeedback(std::int32_t port, bool showBar, std::FILE* out, std::FILE* err)
    : port_(port), showBar_(showBar), out_(out), err_(err) {}

void ConsoleFeedback::SetStatus(const Message& text) {
  std::lock_guard lock(mutex_);
  ClearBarLocked();
  std::fprintf(out_, "%s\n", text.ja.c_str());
  std::fflush(out_);
  lastStatus_ = text.ja;
  DrawBarLocked();
}

void ConsoleFeedback::ResetProgress(std::int32_t range, std::int32_t step) {
  std::lock_guard lock(mutex_);
  range_ = range;
  step_ = step;
  position_ = 0;
  DrawBarLocked();
}

void ConsoleFeedback::ZeroProgress() {
  std::lock_guard lock(mutex_);
  position_ = 0;
  DrawBarLocked();
}

void ConsoleFeedback::StepProgress() {
  std::lock_guard lock(mutex_);
  position_ = std::min(range_, position_ + step_);
  DrawBarLocked();
}

void ConsoleFeedback::ShowWarning(const Message& text) {
  std::lock_guard lock(mutex_);
  ClearBarLocked();
  std::fprintf(err_, "kaviro-cli: %s\n", text.ja.c_str());
  std::fflush(err_);
  warnings_.push_back(text);
  DrawBarLocked();
}

// A console has no controls to enable.
void ConsoleFeedback::EnableControls(int) {}

std::int32_t ConsoleFeedback::GetPortNumber() {
  std::lock_guard lock(mutex_);
  return port_;
}

void ConsoleFeedback::Close() {
  std::lock_guard lock(mutex_);
  ClearBarLocked();
  showBar_ = false;
}

bool ConsoleFeedback::Succeeded() const {
  std::lock_guard lock(mutex_);
  return warnings_.empty() && lastStatus_ == texts::kFinished.ja;
}

std::vector<Message> ConsoleFeedback::Warnings() const {
  std::lock_guard lock(mutex_);
  return warnings_;
}

void ConsoleFeedback::DrawBarLocked() {
  if (!showBar_ || range_ <= 0) return;
  // Widened to 64 bits so position times cells cannot overflow; e.g. position 512 of range 2048
  // gives 512*30/2048 = 7 cells, and an unchanged cell count draws nothing.
  const int cells = static_cast<int>(static_cast<std::int64_t>(position_) * kBarCells / range_);
  if (cells == drawnCells_) return;
  std::string bar = "\r[" + std::string(cells, '#') + std::string(kBarCells - cells, '-') + "] " +
                    std::to_string(static_cast<std::int64_t>(position_) * 100 / range_) + "%";
  std::fputs(bar.c_str(), err_);
  std::fflush(err_);
  drawnCells_ = cells;
}

void ConsoleFeedback::ClearBarLocked() {
  if (drawnCells_ < 0) return;
  // Blanks rather than an escape sequence: every console understands them.
  std::fprintf(err_, "\r%*s\r", kBarCells + 8, "");
  std::fflush(err_);
  drawnCells_ = -1;
}

}  // namespace kaviro::cli
