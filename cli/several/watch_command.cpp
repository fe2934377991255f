// write --watch: the firmware frozen and checked once, then a write for
// every robot plugged in, each in a child process of its own, until Ctrl-C
// or --count.
#include <ctime>
#include <map>
#include <memory>

#include "console/console.h"
#include "console/front_end.h"
#include "console/progress_bar.h"
#include "report/texts.h"
#include "report/watch_tracker.h"
#include "several/child_write.h"
#include "several/device_monitor.h"
#include "several/frozen_firmware.h"
#include "several/several_setup.h"
#include "several/watch_log.h"
#include "several/watch_texts.h"
#include "several/watch_view.h"

namespace kaviro::cli {

namespace {

// How often the watch looks at interrupts and at writes that ended.
constexpr int kTickMs = 50;

// Unlike the board for several robots, quiet and verbose do not force lines here; WatchView takes
// them as flags.
WatchView::Mode ModeFor(const SeveralSetup& setup) {
  if (setup.json) return WatchView::Mode::kJson;
  if (StandardStreamsAreTerminals() && EnableTerminalEscapes()) return WatchView::Mode::kTerminal;
  return WatchView::Mode::kLines;
}

// Any result other than written or aborted counts to the tracker as failed.
WatchTracker::Result TrackerResult(WriteEnd::Result result) {
  return result == WriteEnd::Result::kWritten   ? WatchTracker::Result::kWritten
         : result == WriteEnd::Result::kAborted ? WatchTracker::Result::kAborted
                                                : WatchTracker::Result::kFailed;
}

// One robot's write under way.
struct RunningWrite {
  WatchAction action;
  std::int64_t startMs = 0;
  std::unique_ptr<ChildWrite> child;
};

// The watch once its checks passed: what the monitor and the tracker say
// becomes writes, each write's end a line, a record and the tracker's next
// step, until the tracker is done or Ctrl-C came.
class Watch {
 public:
  // Holds references to setup and firmware, so both must outlive the Watch; in WatchAndWrite they
  // are locals that do.
  Watch(const SeveralSetup& setup, const FrozenFirmware& firmware)
      : setup_(setup),
        firmware_(firmware),
        view_(ModeFor(setup), setup.language, setup.verbose, setup.quiet),
        tracker_(setup.count),
        monitor_(OpenDeviceMonitor(setup.hid)) {}

  int Run() {
    // Each pass sends a first Ctrl-C to the children and collects ended writes. It then stops, or
    // rescans the devices when due and waits up to kTickMs for a change.
    view_.Started(setup_.file, firmware_.Plan(), firmware_.Length(), firmware_.Sha256());
    std::int64_t nextScanMs = 0;
    std::vector<std::string> gone;
    for (;;) {
      if (!interrupted_ && interrupts_.Raised()) Interrupt();
      CollectEnded();
      // After Ctrl-C the tracker no longer decides; the loop only waits for the running children
      // to end.
      if (interrupted_ ? running_.empty() : tracker_.Done()) break;
      if (!interrupted_ && SteadyMs() >= nextScanMs) {
        // gone holds what the monitor reported as removed since the last scan; it is handed over
        // once and then cleared.
        Act(tracker_.Update(monitor_->Scan(), gone));
        gone.clear();
        nextScanMs = SteadyMs() + monitor_->RescanMs();
      }
      view_.Tick();
      // A reported change sets nextScanMs to zero, so the next pass scans at once instead of after
      // RescanMs.
      if (monitor_->Wait(kTickMs, &gone)) nextScanMs = 0;  // the system said something changed
    }
    return Summarize();
  }

 private:
  void Act(const std::vector<WatchAction>& actions) {
    for (const WatchAction& action : actions) {
      switch (action.kind) {
        case WatchAction::Kind::kWrite:
          StartWrite(action);
          break;
        case WatchAction::Kind::kIgnore:
          view_.Ignored(action.device);
          break;
        case WatchAction::Kind::kUnplugged:
          view_.Unplugged(action.robotId, action.device);
          break;
        case WatchAction::Kind::kHeld:
          view_.Held(action.robotId, action.device, setup_.count);
          break;
      }
    }
    // The tally is redrawn only when the tracker gave some action.
    if (!actions.empty()) Tally();
  }

  void StartWrite(const WatchAction& action) {
    auto write = std::make_unique<RunningWrite>();
    write->action = action;
    write->startMs = SteadyMs();
    const int id = action.robotId;
    view_.WriteStarted(id, action.attempt, action.device);
    write->child = std::make_unique<ChildWrite>(
        [this, id](const Json& event) { view_.ChildEvent(id, event); },
        [this, id](const std::string& line) { view_.ChildStray(id, line); });
    std::string error;
    // One that cannot start ends at once: CollectEnded reports it.
    write->child->Start(setup_, firmware_.File(), action.device.port, &error);
    // Keyed by robot id, the same id that CollectEnded, the view and the tracker use.
    running_[id] = std::move(write);
  }

  void Interrupt() {
    interrupted_ = true;
    const auto which = interrupts_.Which();
    view_.Interrupted(which);
    // Sent once only, since Run calls Interrupt only while interrupted_ is false.
    for (auto& [id, write] : running_) write->child->Interrupt(which);
  }

  // Every write whose child has closed its output has ended.
  void CollectEnded() {
    for (auto it = running_.begin(); it != running_.end();) {
      if (!it->second->child->Ended()) {
        ++it;
        continue;
      }
      const RobotResult result = ResultOf(*it->second);
      // erase returns the following entry, so removal and iteration go on in one pass.
      it = running_.erase(it);
      Record(result);
      view_.Result(result);
      last_[result.robotId] = result;
      // The tracker's follow-up actions for this robot are taken at once and may start a new write
      // under the same id, which is why the old entry is erased first.
      std::vector<WatchAction> next = tracker_.Ended(result.robotId, TrackerResult(result.result));
      if (interrupted_) next.clear();  // nothing new starts once Ctrl-C came
      Act(next);
      Tally();
    }
  }

  RobotResult ResultOf(RunningWrite& write) const {
    // Finish is called here once per child, after Ended reported true.
    const ChildEnd done = write.child->Finish(setup_.language);
    RobotResult result;
    result.robotId = write.action.robotId;
    result.attempt = write.action.attempt;
    result.device = write.action.device;
    result.milliseconds = SteadyMs() - write.startMs;
    result.endedAt = std::time(nullptr);
    result.endLine = done.endLine;
    result.result = done.end.result;
    // With an end line the child's own text is shown; otherwise the parent's explanation of why
    // none came.
    result.text = !done.endLine.empty() ? done.end.text : done.why;
    result.detail = done.why;
    result.reason = done.end.reason == Reason::kNone ? "" : ReasonId(done.end.reason);
    result.checklist = done.end.checklist;
    return result;
  }

  // The record first: a warning that it failed comes before the robot's line.
  void Record(const RobotResult& result) {
    std::string error;
    if (setup_.logFile.empty() ||
        AppendLine(setup_.logFile, LogLine(result, firmware_.Sha256()), &error)) {
      return;
    }
    view_.ChildStray(result.robotId,
                     InLanguage(Say(texts::kWatchCannotLog, setup_.logFile.c_str(), error.c_str()),
                                setup_.language));
  }

  void Tally() { view_.Tally(tracker_.Written(), tracker_.Failed(), tracker_.Running()); }

  int Summarize() {
    WatchTotals totals;
    totals.written = tracker_.Written();
    // Only each robot's last result counts, so a robot that failed and was later written is not
    // listed as failed.
    for (const auto& [id, result] : last_) {
      if (result.result == WriteEnd::Result::kFailed) totals.failed.push_back(result);
      if (result.result == WriteEnd::Result::kAborted) totals.aborted.push_back(result);
    }
    totals.held = tracker_.HeldRobots();
    totals.ignored = tracker_.Ignored();
    totals.sha256 = firmware_.Sha256();
    // Ctrl-C gives kExitAborted even when every write succeeded; otherwise any failed or aborted
    // last result gives kExitFailed.
    const int exitCode = interrupted_                                      ? kExitAborted
                         : totals.failed.empty() && totals.aborted.empty() ? kExitOk
                                                                           : kExitFailed;
    view_.Summary(totals, exitCode);
    return exitCode;
  }

  const SeveralSetup& setup_;
  const FrozenFirmware& firmware_;
  WatchView view_;
  WatchTracker tracker_;
  std::unique_ptr<DeviceMonitor> monitor_;
  InterruptWatch interrupts_;
  bool interrupted_ = false;
  // Ordered by robot id; an entry lives only while its child runs.
  std::map<int, std::unique_ptr<RunningWrite>> running_;
  std::map<int, RobotResult> last_;  // each robot's last result
};

}  // namespace

int WatchAndWrite(const SeveralSetup& setup) {
  Stop stop;
  FrozenFirmware firmware;
  if (!firmware.PrepareFor(setup, &stop)) return ShowStop(stop, setup.json, setup.language);
  // Checked after the firmware is frozen and the log opened, so those errors are reported first.
  if (SelfExecutable().empty()) {
    stop.reason = Reason::kIoError;
    stop.lines.push_back(Say(texts::kWatchNoSelf));
    return ShowStop(stop, setup.json, setup.language);
  }
  // The Watch is a temporary and firmware outlives it, so the frozen copy is removed only after
  // Run returns.
  return Watch(setup, firmware).Run();
}

}  // namespace kaviro::cli
