/*
 * Records every Feedback call as a FeedbackEvent in one mutex-guarded list, in call order, and
 * answers GetPortNumber with a port a test sets (1 until set). The query methods filter or count
 * that list under the same lock and return copies of what they find. Status, warning and enable
 * events wake WaitForEnd through the condition variable; progress events do not. A status hook, if
 * one is set, runs after the lock is released.
 */
#include "recording_feedback.h"

#include <chrono>

namespace kaviro::testing {

using Kind = FeedbackEvent::Kind;

void RecordingFeedback::SetStatus(const Message& text) {
  // The hook is copied under the lock and called after the lock is released, so a hook that calls
  // back into this object does not deadlock on the non-recursive mutex.
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    events_.push_back({Kind::kStatus, text.ja});
    hook = onStatus_;
  }
  changed_.notify_all();
  if (hook) hook(text.ja);
}

void RecordingFeedback::ResetProgress(std::int32_t range, std::int32_t step) {
  std::lock_guard lock(mutex_);
  events_.push_back({Kind::kResetProgress, {}, range, step});
}

void RecordingFeedback::ZeroProgress() {
  std::lock_guard lock(mutex_);
  events_.push_back({Kind::kZeroProgress, {}});
}

void RecordingFeedback::StepProgress() {
  std::lock_guard lock(mutex_);
  events_.push_back({Kind::kStep, {}});
}

void RecordingFeedback::ShowWarning(const Message& text) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({Kind::kWarning, text.ja});
  }
  changed_.notify_all();
}

void RecordingFeedback::EnableControls(int enable) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({Kind::kEnable, {}, enable});
  }
  changed_.notify_all();
}

std::int32_t RecordingFeedback::GetPortNumber() {
  std::lock_guard lock(mutex_);
  return port_;
}

void RecordingFeedback::set_port_number(std::int32_t port) {
  std::lock_guard lock(mutex_);
  port_ = port;
}

void RecordingFeedback::set_on_status(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  onStatus_ = std::move(hook);
}

std::vector<FeedbackEvent> RecordingFeedback::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingFeedback::statuses() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.kind == Kind::kStatus) out.push_back(e.text);
  return out;
}

std::vector<std::string> RecordingFeedback::warnings() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.kind == Kind::kWarning) out.push_back(e.text);
  return out;
}

std::string RecordingFeedback::last_status() const {
  std::lock_guard lock(mutex_);
  for (auto it = events_.rbegin(); it != events_.rend(); ++it)
    if (it->kind == Kind::kStatus) return it->text;
  // Returns an empty string when no status was ever recorded.
  return {};
}

int RecordingFeedback::steps() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  // The comparison adds 1 for each kStep event and 0 for any other.
  for (const auto& e : events_) n += e.kind == Kind::kStep;
  return n;
}

int RecordingFeedback::enables(int value) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& e : events_) n += e.kind == Kind::kEnable && e.a == value;
  return n;
}

bool RecordingFeedback::WaitForEnd(int timeoutMs) const {
  std::unique_lock lock(mutex_);
  // The predicate scans the whole history, so an EnableControls(1) recorded before this call makes
  // it return true at once; Clear between writes resets that.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (const auto& e : events_)
      if (e.kind == Kind::kEnable && e.a == 1) return true;
    return false;
  });
}

void RecordingFeedback::Clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace kaviro::testing
