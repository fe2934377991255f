// What one write reports, kept in a form every front end can show: FrontEnd
// collects what decides the outcome (the stage, the last status, the
// failure, the bar's position) and leaves the showing to its kinds; the
// JSON events of `--json` (and of the web page) are one of them. Portable:
// the command line and the web page's core both build on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "job/job.h"
#include "link/link_report.h"
#include "report/language.h"
#include "report/outcome.h"
#include "report/stages.h"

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

  // Who reads the advice (the command line by default).
  void SetAudience(Audience audience) { audience_ = audience; }
  // The link session of the write this front end shows; without one, the
  // report of the thread's session (LastLinkReport()).
  void WatchLink(const LinkSession* session) { link_ = session; }
  // What asked the write to stop, before the Abort command is given.
  void NoteInterrupt(Interrupt which);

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
  Audience audience_ = Audience::kCommandLine;
  Interrupt interrupt_ = Interrupt::kCtrlC;
  Stage stage_ = Stage::kStart;
  Message lastStatus_;
  std::int32_t range_ = 0, step_ = 0, position_ = 0;

 private:
  LinkReport Link() const;

  mutable std::mutex mutex_;
  const LinkSession* link_ = nullptr;
  const std::int32_t port_;
  const std::string device_;
  const bool hid_;
  bool finished_ = false;
  bool abortRequested_ = false;
  std::optional<Message> failure_;
  std::int64_t address_ = -1;
  std::int64_t lastBlock_ = -1, blockBefore_ = -1;
  bool quietSinceStatus_ = false;
  unsigned sendsAtStatus_ = 0;  // the link's sends when the status was set
  int syncSteps_ = 0;
  // The link's failure count when a block was last verified: one noted after
  // it, in a write that still finished, came while leaving boot mode.
  bool verifying_ = false;
  unsigned failuresWhenVerifying_ = 0;
};

// One JSON object per event, each with the stage: every status, every
// progress reset, steps (all of them when verbose, else at most one per
// tenth of the bar), unanswered synchronisation attempts, failures, an
// interrupt, and the end. Each goes to the sink as one line without its end.
class JsonFeedback final : public FrontEnd {
 public:
  using Sink = std::function<void(const std::string& line)>;
  JsonFeedback(std::int32_t port, std::string device, bool hid, Language language,
               Verbosity verbosity, std::FILE* out = stdout);
  JsonFeedback(std::int32_t port, std::string device, bool hid, Language language,
               Verbosity verbosity, Sink sink);

 private:
  void OnStatus(const std::string& text, bool newStage) override;
  void OnProgress() override;
  void OnStep() override;
  void OnNoAnswer(int attempt) override;
  void OnFailure(const std::string& text) override;
  void OnAbortRequested() override;
  void OnEnd(const WriteEnd& end) override;

  const Verbosity verbosity_;
  const Sink sink_;
  int emittedTenth_ = 0;
};

// The end event: for a write, or for one that never started (an
// unreadable file, no port).
std::string JsonEndLine(const WriteEnd& end);

// The lines that end a write for people: on success the summary, else the
// failure message, the explanation and the checklist.
std::string SummaryLine(const WriteEnd& end, Language language);

}  // namespace kaviro::cli
