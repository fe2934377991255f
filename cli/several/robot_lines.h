// One robot's write among several, as the writes to several robots and the
// watch show it: the same lines one robot's own write gives, with the port
// in front. In a log: a line per stage (every status when verbose), a
// progress line per tenth of a stage that runs long, and at the end the
// summary, or the explanation and the checklist (never the robot's own
// words, which the JSON keeps); quiet: the end's first line only. On a
// terminal the events move a bar instead.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "console/progress_bar.h"
#include "report/events.h"
#include "report/json_line.h"
#include "report/outcome.h"
#include "report/stages.h"
#include "several/several_setup.h"

namespace kaviro::cli {

// A line to print, and where.
struct RobotLine {
  std::FILE* stream;
  std::string text;
};

Verbosity VerbosityOf(const SeveralSetup& setup);

class RobotLines {
 public:
  RobotLines(std::string port, const SeveralSetup& setup, const ImagePlan& plan,
             std::int32_t firmwareLength);

  // The lines a child's event gives in a log (none for its end, see End),
  // and the bar moved.
  std::vector<RobotLine> Event(const Json& event);
  // The lines that end the robot's write: the summary on stdout, or the
  // explanation (its state and next step) and the checklist on stderr.
  std::vector<RobotLine> End(const WriteEnd& end, const std::string& why) const;
  // A line the child wrote that is no event.
  RobotLine Stray(const std::string& line) const { return {stderr, port_ + ": " + line}; }

  const std::string& Port() const { return port_; }
  BarModel& Bar() { return bar_; }
  const BarModel& Bar() const { return bar_; }
  Stage CurrentStage() const { return stage_; }

 private:
  const std::string port_;
  const Language language_;
  const Verbosity verbosity_;
  BarModel bar_;
  Stage stage_ = Stage::kStart;
  std::string status_;  // the last status text
  int printedTenth_ = 0;
  std::int64_t lastLineMs_ = 0;
};

// The children report every step, so that bars here move finely; scripts
// get them as from one robot's write: at most one per tenth of the range
// (each one when verbose).
class StepFilter {
 public:
  explicit StepFilter(bool verbose) : verbose_(verbose) {}
  bool Pass(const Json& event);

 private:
  bool verbose_;
  std::int64_t range_ = 0;
  int tenth_ = 0;
};

// The stage an event's id names (kStart for none).
Stage StageFromId(const std::string& id);

}  // namespace kaviro::cli
