// A front end for tests: records everything a write reports, in order, and
// answers GetPortNumber with a set number. Thread-safe, so a test can watch
// a write that runs on its own worker thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "job/job.h"

namespace kaviro::testing {

struct FeedbackEvent {
  enum class Kind { kStatus, kResetProgress, kZeroProgress, kStep, kWarning, kEnable } kind;
  std::string text;           // status or warning (Japanese)
  std::int32_t a = 0, b = 0;  // range/step, or enable
};

class RecordingFeedback final : public Feedback {
 public:
  void SetStatus(const Message& text) override;
  void ResetProgress(std::int32_t range, std::int32_t step) override;
  void ZeroProgress() override;
  void StepProgress() override;
  void ShowWarning(const Message& text) override;
  void EnableControls(int enable) override;
  std::int32_t GetPortNumber() override;

  void set_port_number(std::int32_t port);
  // Called (outside the lock) on every status text; tests use it to abort at a chosen point.
  void set_on_status(std::function<void(const std::string&)> hook);

  std::vector<FeedbackEvent> events() const;
  std::vector<std::string> statuses() const;
  std::vector<std::string> warnings() const;
  std::string last_status() const;
  int steps() const;             // StepProgress calls in all
  int enables(int value) const;  // EnableControls(value) calls
  // Waits until a write has ended (EnableControls(1) seen); false on timeout.
  bool WaitForEnd(int timeoutMs) const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<FeedbackEvent> events_;
  std::int32_t port_ = 1;
  std::function<void(const std::string&)> onStatus_;
};

}  // namespace kaviro::testing
