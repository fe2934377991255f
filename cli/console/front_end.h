// The command line's side of one write, for people: a progress line on a
// terminal, lines in a log (ConsoleFeedback). What decides the outcome and
// the JSON events for scripts are in report_events.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "console/progress_bar.h"
#include "report/checks.h"
#include "report/events.h"

namespace kaviro::cli {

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
  // The blocks the write sends, so that the bar counts the bytes the
  // summary names (blank blocks left out).
  void SetPlan(const ImagePlan& plan);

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

// Shows a stop before the robot was touched on stderr (and, for a script,
// as the end event on stdout) and returns kExitUntouched.
int ShowStop(const Stop& stop, bool json, Language language);

}  // namespace kaviro::cli
