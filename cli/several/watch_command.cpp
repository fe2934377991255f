// write --watch: the checks once, then a write for every robot plugged in,
// each in a child process of its own, until Ctrl-C or --count.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "commands/commands.h"
#include "commands/preflight.h"
#include "commands/write_command.h"
#include "console/child_process.h"
#include "console/console.h"
#include "console/progress_bar.h"
#include "console/whole_file.h"
#include "report/json.h"
#include "report/texts.h"
#include "several/device_monitor.h"
#include "several/file_hash.h"
#include "several/robot_child.h"
#include "several/watch_log.h"
#include "several/watch_texts.h"
#include "several/watch_tracker.h"
#include "several/watch_view.h"

namespace kaviro::cli {

namespace fs = std::filesystem;

namespace {

// How often the watch looks at interrupts and at writes that ended.
constexpr int kTickMs = 50;

// The firmware as it was checked, kept in a folder of its own for the
// children: a file changed during the watch does not reach later robots,
// and the hash in the record stays true.
class FirmwareCopy {
 public:
  FirmwareCopy() = default;
  ~FirmwareCopy() {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }
  FirmwareCopy(const FirmwareCopy&) = delete;
  FirmwareCopy& operator=(const FirmwareCopy&) = delete;

  bool Make(const std::string& bytes, const fs::path& name, std::string* error) {
    std::error_code code;
    const fs::path temp = fs::temp_directory_path(code);
    if (code) {
      *error = code.message();
      return false;
    }
    std::random_device random;
    for (int tries = 0; tries < 10 && folder_.empty(); ++tries) {
      const fs::path folder = temp / ("kaviro-watch-" + std::to_string(random()));
      if (fs::create_directory(folder, code)) folder_ = folder;
    }
    if (folder_.empty()) {
      *error = code ? code.message() : "no unused name";
      return false;
    }
    file_ = folder_ / name;
    return WriteWholeFile(file_, bytes.data(), bytes.size(), error);
  }
  std::string File() const { return PathToUtf8(file_); }

 private:
  fs::path folder_, file_;
};

// One robot's write in its child process, read by two threads.
struct RunningWrite {
  int robotId = 0;
  int attempt = 0;
  PluggedDevice device;
  std::unique_ptr<ChildProcess> child;
  std::vector<std::thread> readers;
  std::atomic<int> readersLeft{0};
  std::int64_t startMs = 0;
  // Written by the readers, read once they are done.
  std::string endLine;
  JsonFields end;
  std::string lastWarning;
  std::string startError;
};

WriteEnd::Result ResultOf(const std::string& name) {
  return name == "written"   ? WriteEnd::Result::kWritten
         : name == "aborted" ? WriteEnd::Result::kAborted
                             : WriteEnd::Result::kFailed;
}

}  // namespace

int WatchAndWrite(const WriteSetup& setup) {
  const Arguments& args = *setup.args;
  const Language language = setup.language;

  // The bytes the checks passed, hashed and kept for the children.
  Stop stop;
  std::string bytes;
  std::string error;
  if (!ReadWholeFile(PathFromUtf8(args.file), &bytes, &error)) {
    stop.reason = Reason::kFirmwareUnreadable;
    stop.lines.push_back(Say(texts::kCannotRead, args.file.c_str(), error.c_str()));
    return ShowStop(stop, args.json, language);
  }
  const std::string sha256 = Sha256Hex(bytes);
  FirmwareCopy copy;
  if (!copy.Make(bytes, PathFromUtf8(args.file).filename(), &error)) {
    stop.reason = Reason::kNoTemporaryFolder;
    const std::string where = PathToUtf8(fs::temp_directory_path());
    stop.lines.push_back(Say(texts::kWatchCannotCopy, where.c_str(), error.c_str()));
    return ShowStop(stop, args.json, language);
  }
  // The record must be writable before the first robot is.
  if (!args.logFile.empty() && !CanAppend(args.logFile, &error)) {
    stop.reason = Reason::kLogUnwritable;
    stop.lines.push_back(Say(texts::kWatchCannotLog, args.logFile.c_str(), error.c_str()));
    return ShowStop(stop, args.json, language);
  }
  const fs::path self = SelfExecutable();
  if (self.empty()) {
    stop.reason = Reason::kIoError;
    stop.lines.push_back(Say(texts::kWatchNoSelf));
    return ShowStop(stop, args.json, language);
  }

  WatchView::Mode mode = WatchView::Mode::kLines;
  if (args.json) {
    mode = WatchView::Mode::kJson;
  } else if (StandardStreamsAreTerminals() && EnableTerminalEscapes()) {
    mode = WatchView::Mode::kTerminal;
  }
  WatchView view(mode, language, args.verbose, args.quiet);
  WatchTracker tracker(args.count);
  std::unique_ptr<DeviceMonitor> monitor = OpenDeviceMonitor(args.hid);
  InterruptWatch interrupts;
  view.Started(args.file, static_cast<std::int32_t>(setup.plan.writtenBlocks) * 128,
               setup.plan.writtenBlocks, sha256);

  std::map<int, std::unique_ptr<RunningWrite>> running;
  std::map<int, RobotResult> last;  // each robot's last result
  const auto tally = [&] { view.Tally(tracker.Written(), tracker.Failed(), tracker.Running()); };

  const auto start = [&](const WatchAction& action) {
    auto write = std::make_unique<RunningWrite>();
    RunningWrite* w = write.get();
    w->robotId = action.robotId;
    w->attempt = action.attempt;
    w->device = action.device;
    w->startMs = SteadyMs();
    view.WriteStarted(w->robotId, w->attempt, w->device);
    w->child = StartChild(self, ChildWriteArguments(setup, copy.File(), w->device.port, args.hid),
                          &w->startError);
    if (w->child) {
      w->readersLeft = 2;
      w->readers.emplace_back([&view, w] {
        ReadChildLines(w->child.get(), ChildProcess::Stream::kOut, [&](const std::string& line) {
          JsonFields fields;
          if (!ParseJsonFields(line, &fields) || fields.Text("event").empty()) {
            view.ChildStray(w->robotId, line);
            return;
          }
          const std::string event = fields.Text("event");
          if (event == "warning") w->lastWarning = fields.Text("text");
          if (event == "end") {
            w->endLine = line;
            w->end = fields;
          }
          view.ChildEvent(w->robotId, line, fields);
        });
        --w->readersLeft;
      });
      w->readers.emplace_back([&view, w] {
        ReadChildLines(w->child.get(), ChildProcess::Stream::kErr,
                       [&](const std::string& line) { view.ChildStray(w->robotId, line); });
        --w->readersLeft;
      });
    }
    running[w->robotId] = std::move(write);
  };

  bool interrupted = false;
  const auto act = [&](const std::vector<WatchAction>& actions) {
    for (const WatchAction& action : actions) {
      switch (action.kind) {
        case WatchAction::Kind::kWrite:
          start(action);
          break;
        case WatchAction::Kind::kIgnore:
          view.Ignored(action.device);
          break;
        case WatchAction::Kind::kUnplugged:
          view.Unplugged(action.robotId, action.device);
          break;
        case WatchAction::Kind::kHeld:
          view.Held(action.robotId, action.device, args.count);
          break;
      }
    }
    if (!actions.empty()) tally();
  };

  // A write whose child has closed its output has ended.
  const auto collect = [&] {
    for (auto it = running.begin(); it != running.end();) {
      RunningWrite& w = *it->second;
      if (w.readersLeft > 0) {
        ++it;
        continue;
      }
      for (std::thread& reader : w.readers) reader.join();
      const int status = w.child ? w.child->Wait() : kExitFailed;
      RobotResult result;
      result.robotId = w.robotId;
      result.attempt = w.attempt;
      result.device = w.device;
      result.milliseconds = SteadyMs() - w.startMs;
      result.endedAt = std::time(nullptr);
      result.endLine = w.endLine;
      if (!w.endLine.empty()) {
        result.result = ResultOf(w.end.Text("result"));
        result.text = w.end.Text("text");
        result.detail = w.end.Text("detail");
      } else {
        // No end event: it went wrong before or outside the write.
        result.result =
            status == kExitAborted ? WriteEnd::Result::kAborted : WriteEnd::Result::kFailed;
        result.text = !w.startError.empty() ? w.startError
                      : !w.lastWarning.empty()
                          ? w.lastWarning
                          : "ended without a result (exit " + std::to_string(status) + ")";
      }
      // The record first: a warning that it failed comes before the robot's line.
      if (!args.logFile.empty() && !AppendLine(args.logFile, LogLine(result, sha256), &error)) {
        view.ChildStray(
            w.robotId,
            InLanguage(Say(texts::kWatchCannotLog, args.logFile.c_str(), error.c_str()), language));
      }
      view.Result(result);
      last[w.robotId] = result;
      it = running.erase(it);
      const WatchTracker::Result outcome =
          result.result == WriteEnd::Result::kWritten   ? WatchTracker::Result::kWritten
          : result.result == WriteEnd::Result::kAborted ? WatchTracker::Result::kAborted
                                                        : WatchTracker::Result::kFailed;
      std::vector<WatchAction> next = tracker.Ended(result.robotId, outcome);
      if (interrupted) next.clear();  // nothing new starts once Ctrl-C came
      act(next);
      tally();
    }
  };

  std::int64_t nextScanMs = 0;
  std::vector<std::string> gone;
  for (;;) {
    if (!interrupted && interrupts.Raised()) {
      interrupted = true;
      view.Interrupted();
      for (auto& [id, w] : running)
        if (w->child) w->child->Interrupt();
    }
    collect();
    if (interrupted ? running.empty() : tracker.Done()) break;
    if (!interrupted && SteadyMs() >= nextScanMs) {
      act(tracker.Update(monitor->Scan(), gone));
      gone.clear();
      nextScanMs = SteadyMs() + monitor->RescanMs();
    }
    view.Tick();
    if (monitor->Wait(kTickMs, &gone)) nextScanMs = 0;  // the system said something changed
  }

  WatchTotals totals;
  totals.written = tracker.Written();
  for (const auto& [id, result] : last) {
    if (result.result == WriteEnd::Result::kFailed) totals.failed.push_back(result);
    if (result.result == WriteEnd::Result::kAborted) totals.aborted.push_back(result);
  }
  totals.held = tracker.HeldRobots();
  totals.ignored = tracker.Ignored();
  const int exitCode = interrupted                                       ? kExitAborted
                       : totals.failed.empty() && totals.aborted.empty() ? kExitOk
                                                                         : kExitFailed;
  view.Summary(totals, exitCode);
  return exitCode;
}

}  // namespace kaviro::cli
