// The command line's front end for a write: status texts on stdout, one
// line each; warnings on stderr; a progress bar on stderr when both streams
// are terminals. Later front-end options (language, machine-readable
// output, several robots) extend this class rather than the procedures.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "job/job.h"

namespace kaviro::cli {

class ConsoleFeedback final : public Feedback {
 public:
  ConsoleFeedback(std::int32_t port, bool showBar, std::FILE* out = stdout,
                  std::FILE* err = stderr);

  void SetStatus(const Message& text) override;
  void ResetProgress(std::int32_t range, std::int32_t step) override;
  void ZeroProgress() override;
  void StepProgress() override;
  void ShowWarning(const Message& text) override;
  void EnableControls(int enable) override;
  std::int32_t GetPortNumber() override;

  // Clears the bar's line once the write has ended.
  void Close();
  // The write ended with the finished text and no warning.
  bool Succeeded() const;
  std::vector<Message> Warnings() const;

 private:
  void DrawBarLocked();
  void ClearBarLocked();

  mutable std::mutex mutex_;
  std::int32_t port_;
  bool showBar_;
  std::FILE* out_;
  std::FILE* err_;
  std::int32_t range_ = 0, step_ = 0, position_ = 0;
  int drawnCells_ = -1;  // cells filled when the bar was last drawn; -1: not on screen
  std::string lastStatus_;
  std::vector<Message> warnings_;
};

// True when stdout and stderr both go to a terminal.
bool StandardStreamsAreTerminals();

// While it lives, Ctrl-C (and on POSIX SIGTERM) no longer ends the process
// but only raises a flag, read from an ordinary thread with Raised().
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  bool Raised() const;
};

}  // namespace kaviro::cli
