#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "commands/commands.h"
#include "commands/write_command.h"
#include "console/child_process.h"
#include "console/console.h"
#include "console/front_end.h"
#include "console/progress_bar.h"
#include "report/json.h"
#include "report/output.h"
#include "several/robot_child.h"

namespace kaviro::cli {

namespace {

// How often the waiting thread looks for an interrupt.
constexpr auto kInterruptPoll = std::chrono::milliseconds(20);
// Redraws of the terminal board at most this often.
constexpr std::int64_t kRedrawMs = 100;

struct Robot {
  explicit Robot(std::string name, std::int32_t firmwareLength)
      : port(std::move(name)), bar(firmwareLength) {}
  std::string port;
  std::unique_ptr<ChildProcess> child;
  std::string startError;
  BarModel bar;
  std::string lastWarning;
  bool ended = false;  // its end event came
  WriteEnd end;
  int exitStatus = -1;
};

// Shows the robots' events as they come: passed on as JSON with the port
// added, as "PORT: text" lines, or on a terminal as a board of one line per
// robot redrawn in place.
class Board {
 public:
  enum class Mode { kJson, kLines, kTerminal };
  Board(Mode mode, std::vector<Robot>* robots) : mode_(mode), robots_(robots) {
    for (const Robot& robot : *robots)
      labelWidth_ = std::max(labelWidth_, DisplayWidth(robot.port));
    columns_ = mode == Mode::kTerminal ? TerminalColumns() : 80;
  }

  void Event(std::size_t index, const std::string& line, const JsonFields& fields) {
    std::lock_guard lock(mutex_);
    Robot& robot = (*robots_)[index];
    const std::string event = fields.Text("event");
    if (mode_ == Mode::kJson) {
      if (event != "end")
        Print(stdout, "{\"port\":" + JsonQuote(robot.port) + "," + line.substr(1));
    }
    if (event == "status" || event == "no-answer") {
      robot.bar.SetText(fields.Text("text"));
      if (mode_ == Mode::kLines) Print(stdout, robot.port + ": " + fields.Text("text"));
    } else if (event == "progress") {
      robot.bar.Reset(static_cast<std::int32_t>(fields.Number("range")),
                      static_cast<std::int32_t>(fields.Number("step")), SteadyMs());
    } else if (event == "step") {
      robot.bar.MoveTo(static_cast<std::int32_t>(fields.Number("position")));
    } else if (event == "warning") {
      robot.lastWarning = fields.Text("text");
    } else if (event == "end") {
      robot.ended = true;
      robot.end.exitCode = static_cast<int>(fields.Number("exit", 1));
      robot.end.result = fields.Text("result") == "written"   ? WriteEnd::Result::kWritten
                         : fields.Text("result") == "aborted" ? WriteEnd::Result::kAborted
                                                              : WriteEnd::Result::kFailed;
      robot.end.text = fields.Text("text");
      robot.end.line = fields.Text("detail");
      robot.end.reason = ReasonFromId(fields.Text("reason"));
      if (mode_ == Mode::kJson) {
        Print(stdout, "{\"port\":" + JsonQuote(robot.port) + "," + line.substr(1));
      } else if (robot.end.result != WriteEnd::Result::kWritten) {
        // The robot's own message, then what the command line makes of it.
        if (!robot.end.text.empty()) Print(stderr, robot.port + ": " + robot.end.text);
        if (!robot.end.line.empty()) Print(stderr, robot.port + ": " + robot.end.line);
      }
    }
    Draw(false);
  }

  // A line the child wrote on stderr, or one on stdout that is no event.
  void Stray(std::size_t index, const std::string& line) {
    std::lock_guard lock(mutex_);
    Print(stderr, (*robots_)[index].port + ": " + line);
    Draw(true);
  }

  void Finish() {
    std::lock_guard lock(mutex_);
    Draw(true);
    drawn_ = 0;  // the board stays as it is, above what follows
  }

 private:
  // A line above the board (which is then drawn again below it).
  void Print(std::FILE* stream, const std::string& line) {
    Erase();
    PrintLine(stream, line);
  }

  void Erase() {
    if (drawn_ == 0) return;
    cli::Print(stderr, "\x1b[" + std::to_string(drawn_) + "A\r\x1b[J");
    drawn_ = 0;
  }

  void Draw(bool force) {
    if (mode_ != Mode::kTerminal) return;
    const std::int64_t now = SteadyMs();
    if (!force && drawn_ > 0 && now - drawnAtMs_ < kRedrawMs) return;
    std::string board;
    for (const Robot& robot : *robots_) {
      const std::string label =
          robot.port +
          std::string(static_cast<std::size_t>(labelWidth_ - DisplayWidth(robot.port)), ' ');
      board += FitWidth(label + "  " + RenderBar(robot.bar.View(now), columns_ - labelWidth_ - 3),
                        columns_ - 1) +
               "\n";
    }
    Erase();
    cli::Print(stderr, board);
    drawn_ = static_cast<int>(robots_->size());
    drawnAtMs_ = now;
  }

  std::mutex mutex_;
  const Mode mode_;
  std::vector<Robot>* robots_;
  int labelWidth_ = 0;
  int columns_ = 80;
  int drawn_ = 0;  // board lines on the screen below the text
  std::int64_t drawnAtMs_ = 0;
};

std::string Summary(const std::vector<Robot>& robots, int written) {
  std::string failed, aborted;
  for (const Robot& robot : robots) {
    if (robot.end.result == WriteEnd::Result::kWritten) continue;
    if (robot.end.result == WriteEnd::Result::kAborted) {
      aborted += (aborted.empty() ? "" : ", ") + robot.port;
      continue;
    }
    std::string message = !robot.startError.empty()    ? robot.startError
                          : !robot.end.text.empty()    ? robot.end.text
                          : !robot.lastWarning.empty() ? robot.lastWarning
                                                       : "ended without a result (exit " +
                                                             std::to_string(robot.exitStatus) + ")";
    for (char& c : message)
      if (c == '\n') c = ' ';
    failed += (failed.empty() ? "" : "; ") + robot.port + ": " + message;
  }
  std::string text = std::to_string(written) + " of " + std::to_string(robots.size()) +
                     (robots.size() == 1 ? " robot" : " robots") + " written";
  if (!failed.empty()) text += "; failed: " + failed;
  if (!aborted.empty()) text += "; aborted: " + aborted;
  return text;
}

// The threads that read the children's streams, and a wait for the last.
class Readers {
 public:
  ~Readers() {
    for (std::thread& thread : threads_) thread.join();
  }
  template <typename Body>
  void Add(Body body) {
    std::lock_guard lock(mutex_);
    ++running_;
    threads_.emplace_back([this, body] {
      body();
      std::lock_guard done(mutex_);
      --running_;
      changed_.notify_all();
    });
  }
  // Returns when every reader is done; calls poll now and then meanwhile.
  template <typename Poll>
  void WaitAll(Poll poll) {
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, kInterruptPoll, [&] { return running_ == 0; })) {
      lock.unlock();
      poll();
      lock.lock();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t running_ = 0;
  std::vector<std::thread> threads_;
};

Board::Mode ModeFor(const Arguments& args) {
  if (args.json) return Board::Mode::kJson;
  if (StandardStreamsAreTerminals() && EnableTerminalEscapes()) return Board::Mode::kTerminal;
  return Board::Mode::kLines;
}

// Starts every robot's child and the two readers of its output.
void StartChildren(const WriteSetup& setup, std::vector<Robot>* robots, Board* board,
                   Readers* readers) {
  const std::filesystem::path self = SelfExecutable();
  for (std::size_t i = 0; i < robots->size(); ++i) {
    Robot& robot = (*robots)[i];
    robot.child =
        self.empty()
            ? nullptr
            : StartChild(self, ChildWriteArguments(setup, setup.args->file, robot.port, false),
                         &robot.startError);
    if (!robot.child) {
      if (robot.startError.empty()) robot.startError = "cannot find this program's own path";
      board->Stray(i, robot.startError);
      continue;
    }
    ChildProcess* child = robot.child.get();
    readers->Add([child, board, i] {
      ReadChildLines(child, ChildProcess::Stream::kOut, [&](const std::string& line) {
        JsonFields fields;
        if (ParseJsonFields(line, &fields) && !fields.Text("event").empty()) {
          board->Event(i, line, fields);
        } else {
          board->Stray(i, line);
        }
      });
    });
    readers->Add([child, board, i] {
      ReadChildLines(child, ChildProcess::Stream::kErr,
                     [&](const std::string& line) { board->Stray(i, line); });
    });
  }
}

// Waits for every child, prints the summary (or the end event) and gives
// the exit status: 0 every robot written, 130 any aborted, else 1.
int ReportEnd(const WriteSetup& setup, std::vector<Robot>* robots) {
  int written = 0;
  bool anyAborted = false, anyFailed = false;
  for (Robot& robot : *robots) {
    if (robot.child) robot.exitStatus = robot.child->Wait();
    if (!robot.ended) {
      // No end event: it went wrong before or outside the write.
      robot.end.result =
          robot.exitStatus == kExitAborted ? WriteEnd::Result::kAborted : WriteEnd::Result::kFailed;
    }
    written += robot.end.result == WriteEnd::Result::kWritten;
    anyAborted |= robot.end.result == WriteEnd::Result::kAborted;
    anyFailed |= robot.end.result == WriteEnd::Result::kFailed;
  }
  const int exitCode = anyAborted ? kExitAborted : anyFailed ? kExitFailed : kExitOk;
  const std::string summary = Summary(*robots, written);
  if (setup.args->json) {
    const char* result = anyAborted ? "aborted" : anyFailed ? "failed" : "written";
    PrintLine(stdout, JsonObject()
                          .Add("event", "end")
                          .Add("result", result)
                          .Add("exit", exitCode)
                          .Add("written", written)
                          .Add("robots", static_cast<int>(robots->size()))
                          .Add("text", summary)
                          .Text());
  } else {
    PrintLine(stdout, summary);
  }
  return exitCode;
}

}  // namespace

int WriteToSeveral(const WriteSetup& setup) {
  std::vector<Robot> robots;
  robots.reserve(setup.ports.size());
  for (const std::string& port : setup.ports) robots.emplace_back(port, setup.firmwareLength);
  Board board(ModeFor(*setup.args), &robots);
  InterruptWatch interrupts;
  {
    Readers readers;
    StartChildren(setup, &robots, &board, &readers);
    // Ctrl-C goes on to every child, each of which aborts its own write.
    bool interrupted = false;
    readers.WaitAll([&] {
      if (interrupted || !interrupts.Raised()) return;
      interrupted = true;
      for (Robot& robot : robots) {
        if (robot.child) robot.child->Interrupt();
      }
    });
  }
  board.Finish();
  return ReportEnd(setup, &robots);
}

}  // namespace kaviro::cli
