// The command line's side of one write. FrontEnd keeps what decides the
// outcome (the stage, the last status, the failure, the bar's position) and
// leaves the showing to its two kinds: text for people (ConsoleFeedback) and
// one JSON event per line for scripts and for the parent of a write to
// several robots (JsonFeedback).
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "job/job.h"
#include "language.h"
#include "outcome.h"
#include "progress_bar.h"
#include "stages.h"

namespace kaviro::cli {

// How much a write shows as text.
enum class Verbosity {
  kQuiet,    // errors and the final line only
  kNormal,   // on a terminal a progress line; elsewhere a line per stage and sparse progress
  kVerbose,  // every status as a line, as the dialog's status line shows them in turn
};

class FrontEnd : public Feedback {
 public:
  FrontEnd(std::int32_t port, std::string device, bool hid, Language language);

  void SetStatus(const Message& text) final;
  void ResetProgress(std::int32_t range, std::int32_t step) final;
  void ZeroProgress() final;
  void StepProgress() final;
  void ShowWarning(const Message& text) final;
  // A console has no controls to enable.
  void EnableControls(int) final {}
  std::int32_t GetPortNumber() final;

  // What the write reported so far.
  WriteFacts Facts() const;
  // Shows the end; call once the worker has ended.
  void End(const WriteEnd& end);

 protected:
  // Called with the lock held, after the state below has changed.
  virtual void OnStatus(const std::string& text, bool newStage) = 0;
  virtual void OnProgress() = 0;  // a reset or a return to 0
  virtual void OnStep() = 0;
  virtual void OnNoAnswer(int attempt) = 0;  // a synchronisation attempt went unanswered
  virtual void OnFailure(const std::string& text) = 0;
  virtual void OnAbortRequested() = 0;
  virtual void OnEnd(const WriteEnd& end) = 0;

  const Language language_;
  Stage stage_ = Stage::kStart;
  Message lastStatus_;
  std::int32_t range_ = 0, step_ = 0, position_ = 0;

 private:
  mutable std::mutex mutex_;
  const std::int32_t port_;
  const std::string device_;
  const bool hid_;
  bool finished_ = false;
  bool abortRequested_ = false;
  std::optional<Message> failure_;
  std::int64_t address_ = -1;
  int syncSteps_ = 0;
};

// Text. Normal on a terminal: one progress line on stderr (bar, bytes, time
// left, the step's text) redrawn in place. Normal elsewhere: a line on
// stdout for each new stage and for each status that is not mere counting,
// and at most one progress line per tenth of a stage that runs long.
// Verbose: every status. Failures go to stderr, last of all the command
// line's explanation.
class ConsoleFeedback final : public FrontEnd {
 public:
  ConsoleFeedback(std::int32_t port, std::string device, bool hid, Language language,
                  std::int32_t firmwareLength, bool terminal, Verbosity verbosity,
                  std::FILE* out = stdout, std::FILE* err = stderr);

 private:
  void OnStatus(const std::string& text, bool newStage) override;
  void OnProgress() override;
  void OnStep() override;
  void OnNoAnswer(int attempt) override;
  void OnFailure(const std::string& text) override;
  void OnAbortRequested() override;
  void OnEnd(const WriteEnd& end) override;
  void Draw(bool force);
  void Clear();
  void Line(std::FILE* stream, const std::string& text);

  BarModel bar_;
  const bool showBar_;
  const Verbosity verbosity_;
  std::FILE* out_;
  std::FILE* err_;
  int columns_;
  bool drawn_ = false;
  std::int64_t drawnAtMs_ = 0;
  int printedTenth_ = 0;         // of the current stage, in line mode
  std::int64_t lastLineMs_ = 0;  // when line mode last printed
};

// One JSON object per line on out, each with the stage: every status, every
// progress reset, steps (all of them when verbose, else at most one per
// tenth of the bar), unanswered synchronisation attempts, failures, an
// interrupt, and the end.
class JsonFeedback final : public FrontEnd {
 public:
  JsonFeedback(std::int32_t port, std::string device, bool hid, Language language,
               Verbosity verbosity, std::FILE* out = stdout);

 private:
  void OnStatus(const std::string& text, bool newStage) override;
  void OnProgress() override;
  void OnStep() override;
  void OnNoAnswer(int attempt) override;
  void OnFailure(const std::string& text) override;
  void OnAbortRequested() override;
  void OnEnd(const WriteEnd& end) override;
  void Emit(const std::string& line);

  const Verbosity verbosity_;
  std::FILE* out_;
  int emittedTenth_ = 0;
};

// The end event: for a write, or for one that never started (an
// unreadable file, no port).
std::string JsonEndLine(const WriteEnd& end);

// The lines that end a write for people: on success the summary, else the
// failure message, the explanation and the checklist.
std::string SummaryLine(const WriteEnd& end, Language language);

}  // namespace kaviro::cli
