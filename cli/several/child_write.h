// One robot's write in a child process of its own, as the writes to several
// robots and the watch start them: `kaviro-cli write FILE --port PORT
// --json ...`, its events read back as they come, its end, an interrupt.
//
// Each child has one reader thread. Its output and error share one pipe
// (console/child_process.h), so one blocking reader sees every line in
// order; that works the same on Windows, whose anonymous pipes cannot be
// polled, and a class's worth of robots is a handful of threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/child_process.h"
#include "report/json_line.h"
#include "report/outcome.h"
#include "several/several_setup.h"

namespace kaviro::cli {

// How a child's write ended.
struct ChildEnd {
  WriteEnd end;            // from its end event; without one: the result its exit status says
  std::string robotState;  // the end event's "robot" id ("" without one)
  int exitStatus = -1;
  // Its end event as it came ("" when none came): kept as text, so that
  // these records copy and move without anything that may throw.
  std::string endLine;
  // One line for the record and the totals: the end's explanation, or why
  // there is none (it could not start, a warning, its exit status).
  std::string why;
};

// The command line of a robot's child: the language, kernel folder and
// flash size the checks settled, so that every child writes the same, and
// every step as an event, so that a bar here moves as finely as one
// robot's own.
std::vector<std::string> ChildWriteArguments(const SeveralSetup& setup, const std::string& firmware,
                                             const std::string& port);

class ChildWrite {
 public:
  using OnEvent = std::function<void(const Json& event)>;
  // A line that is no event: something the child wrote on its error stream.
  using OnStray = std::function<void(const std::string& line)>;

  ChildWrite(OnEvent onEvent, OnStray onStray);
  // Waits for the reader (and so for the child's output to end).
  ~ChildWrite();
  ChildWrite(const ChildWrite&) = delete;
  ChildWrite& operator=(const ChildWrite&) = delete;

  // Starts the child for port with the firmware file given. False with
  // *error saying why it could not start; the robot is untouched then.
  bool Start(const SeveralSetup& setup, const std::string& firmware, const std::string& port,
             std::string* error);
  // Its output has ended (or it never started): Finish does not block long.
  bool Ended() const { return ended_; }
  // Passes on what interrupted the parent; the child aborts its write at its
  // next exchange, and its interrupt event names what came to the parent
  // (on Windows the child itself only ever sees Ctrl-Break).
  void Interrupt(kaviro::cli::Interrupt which);
  // Waits for the child and says how it ended; language for the texts of
  // our own.
  ChildEnd Finish(Language language);

 private:
  void Read();

  OnEvent onEvent_;
  OnStray onStray_;
  std::unique_ptr<ChildProcess> child_;
  std::thread reader_;
  std::atomic<bool> ended_{true};
  Language language_ = Language::kEnglish;
  // What interrupted the parent, once something did.
  std::atomic<bool> interrupted_{false};
  // Its write said its first step (so it may have touched the robot).
  std::atomic<bool> began_{false};
  std::atomic<kaviro::cli::Interrupt> interrupt_{kaviro::cli::Interrupt::kCtrlC};
  std::string startError_;
  // Written by the reader, read once it has ended.
  std::string endLine_;
  std::string lastWarning_;
};

}  // namespace kaviro::cli
