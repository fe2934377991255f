// The command line's side of one write. FrontEnd keeps what decides the
// outcome (the last status, the warnings, the bar's position) and leaves
// the showing to its two kinds: text for people (ConsoleFeedback) and one
// JSON event per line for scripts and for the parent of a write to several
// robots (JsonFeedback).
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "job/job.h"
#include "language.h"
#include "progress_bar.h"

namespace kaviro::cli {

// How a write ended, as the command decided it.
struct WriteEnd {
  enum class Result { kWritten, kFailed, kAborted };
  Result result = Result::kFailed;
  int exitCode = 1;
  std::string text;    // the failure's message (empty when written)
  std::string reason;  // the system's words for it, when known
};
const char* ResultName(WriteEnd::Result result);

class FrontEnd : public Feedback {
 public:
  FrontEnd(std::int32_t port, Language language);

  void SetStatus(const Message& text) final;
  void ResetProgress(std::int32_t range, std::int32_t step) final;
  void ZeroProgress() final;
  void StepProgress() final;
  void ShowWarning(const Message& text) final;
  // A console has no controls to enable.
  void EnableControls(int) final {}
  std::int32_t GetPortNumber() final;

  // Shows the end; call once the worker has ended.
  void End(const WriteEnd& end);
  // The write ended with the finished text and no warning.
  bool Succeeded() const;
  // The warnings so far, in the chosen language.
  std::vector<std::string> Warnings() const;

 protected:
  // Called with the lock held, after the state below has changed.
  virtual void OnStatus(const std::string& text) = 0;
  virtual void OnProgress() = 0;  // a reset or a return to 0
  virtual void OnStep() = 0;
  virtual void OnWarning(const std::string& text) = 0;
  virtual void OnEnd(const WriteEnd& end) = 0;

  const Language language_;
  std::int32_t range_ = 0, step_ = 0, position_ = 0;
  std::string lastStatus_;

 private:
  mutable std::mutex mutex_;
  const std::int32_t port_;
  bool finished_ = false;
  std::vector<std::string> warnings_;
};

// Text: on a terminal one progress line on stderr (bar, bytes, time left,
// the step's text), redrawn in place, and the last status on stdout at the
// end; elsewhere one line per status on stdout. Warnings go to stderr.
class ConsoleFeedback final : public FrontEnd {
 public:
  ConsoleFeedback(std::int32_t port, Language language, std::int32_t firmwareLength, bool showBar,
                  std::FILE* out = stdout, std::FILE* err = stderr);

 private:
  void OnStatus(const std::string& text) override;
  void OnProgress() override;
  void OnStep() override;
  void OnWarning(const std::string& text) override;
  void OnEnd(const WriteEnd& end) override;
  void Draw(bool force);
  void Clear();

  BarModel bar_;
  const bool showBar_;
  std::FILE* out_;
  std::FILE* err_;
  int columns_;
  bool drawn_ = false;
  std::int64_t drawnAtMs_ = 0;
};

// One JSON object per line on out for every status, progress reset, step,
// warning and the end.
class JsonFeedback final : public FrontEnd {
 public:
  JsonFeedback(std::int32_t port, Language language, std::FILE* out = stdout);

 private:
  void OnStatus(const std::string& text) override;
  void OnProgress() override;
  void OnStep() override;
  void OnWarning(const std::string& text) override;
  void OnEnd(const WriteEnd& end) override;
  void Emit(const std::string& line);

  std::FILE* out_;
};

// The end event of a write that never started (an unreadable file, no port).
std::string JsonEndLine(const WriteEnd& end);

}  // namespace kaviro::cli
