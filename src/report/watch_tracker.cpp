/*
 * Decides which plugged-in robots to write, hold back or leave alone as the caller reports what it
 * sees. Update compares each fresh list of devices with the robots known by identity: it reports
 * removals first, then starts, holds or ignores what is present. Ended records how a write
 * finished, then gives waiting robots a turn, oldest id first. StartOrHold is the one place a
 * write begins, and it is gated by the written_ plus running_ count against limit_ and by any
 * other write on the same port. Ended must be called for every kWrite, or running_ never drops and
 * Done stays false.
 */
#include "report/watch_tracker.h"

#include <algorithm>

namespace kaviro::cli {

// Two devices match only if port, serial number and location all match, so the same serial number
// on another port is a different robot.
std::string IdentityOf(const PluggedDevice& device) {
  // A unit separator cannot be part of any of the three.
  return device.port + '\x1f' + device.serialNumber + '\x1f' + device.location;
}

std::vector<WatchAction> WatchTracker::Update(const std::vector<PluggedDevice>& present,
                                              const std::vector<std::string>& gone) {
  std::vector<WatchAction> actions;
  std::set<std::string> now;
  for (const PluggedDevice& device : present) now.insert(IdentityOf(device));

  // First what went away, so that a robot unplugged and back between two
  // looks counts as plugged in again.
  for (auto& [identity, robot] : robots_) {
    if (!robot.present) continue;
    // A robot counts as removed when its identity is missing now, or when its port is listed in
    // gone even though it shows again, as after a quick replug.
    const bool removed = !now.count(identity) ||
                         std::find(gone.begin(), gone.end(), robot.device.port) != gone.end();
    if (!removed) continue;
    robot.present = false;
    // A robot being written keeps kWriting; replugged lets Ended write it again if it is back by
    // then.
    if (robot.state == State::kWriting) robot.replugged = true;
    // Back in kNew, a held robot that returns is announced as held again by StartOrHold.
    if (robot.state == State::kHeld) robot.state = State::kNew;
    actions.push_back({WatchAction::Kind::kUnplugged, robot.id, 0, robot.device});
  }
  // An ignored device that is unplugged is forgotten, so it is reported again if it comes back,
  // and ignoredCount_ grows each time.
  for (auto it = ignored_.begin(); it != ignored_.end();) {
    it = now.count(*it) ? std::next(it) : ignored_.erase(it);
  }

  for (const PluggedDevice& device : present) {
    const std::string identity = IdentityOf(device);
    if (!device.robot) {
      if (ignored_.insert(identity).second) {
        ++ignoredCount_;
        actions.push_back({WatchAction::Kind::kIgnore, 0, 0, device});
      }
      continue;
    }
    // Ids go 1, 2, 3 in order of first sight and are never reused.
    auto [it, added] = robots_.try_emplace(identity);
    Robot& robot = it->second;
    if (added) robot.id = nextId_++;
    // A robot already present at the last look is left as it is, so it is not written again at
    // every look.
    if (robot.present) continue;
    robot.present = true;
    robot.device = device;
    // A robot replugged during its own write is written again once that ends.
    if (robot.state == State::kWriting) continue;
    // A robot that returns after kWritten, kFailed or kAborted gets a new attempt here.
    StartOrHold(robot, &actions);
  }
  return actions;
}

std::vector<WatchAction> WatchTracker::Ended(int robotId, Result result) {
  std::vector<WatchAction> actions;
  auto it = std::find_if(robots_.begin(), robots_.end(),
                         [&](const auto& entry) { return entry.second.id == robotId; });
  // Unknown ids and robots not being written are skipped, so a second Ended for the same write
  // leaves running_ unchanged.
  if (it == robots_.end() || it->second.state != State::kWriting) return actions;
  Robot& robot = it->second;
  --running_;
  robot.state = result == Result::kWritten   ? State::kWritten
                : result == Result::kAborted ? State::kAborted
                                             : State::kFailed;
  written_ += result == Result::kWritten ? 1 : 0;
  if (robot.replugged && robot.present) StartOrHold(robot, &actions);
  robot.replugged = false;
  // Robots that waited for room under --count or for their port, oldest first.
  std::vector<Robot*> waiting;
  for (auto& [identity, other] : robots_) {
    if (other.present && other.state == State::kHeld) waiting.push_back(&other);
  }
  // The map is ordered by identity string, so the list is sorted by id to put the oldest first.
  std::sort(waiting.begin(), waiting.end(), [](Robot* a, Robot* b) { return a->id < b->id; });
  // Each start raises running_: with limit 3, written_ 2 and nothing running, the first held robot
  // starts and the rest stay held.
  for (Robot* other : waiting) StartOrHold(*other, &actions);
  return actions;
}

void WatchTracker::StartOrHold(Robot& robot, std::vector<WatchAction>* actions) {
  // Running writes count toward the limit, so with limit 2 and two writes under way a third is
  // held although none has finished.
  const bool full = limit_ > 0 && written_ + running_ >= limit_;
  if (full || PortInUse(robot.device.port, robot.id)) {
    // Said once, not at every look.
    if (robot.state != State::kHeld && full) {
      actions->push_back({WatchAction::Kind::kHeld, robot.id, 0, robot.device});
    }
    robot.state = State::kHeld;
    return;
  }
  robot.state = State::kWriting;
  ++robot.attempts;
  ++running_;
  actions->push_back({WatchAction::Kind::kWrite, robot.id, robot.attempts, robot.device});
}

// A robot's own entry never counts against it.
bool WatchTracker::PortInUse(const std::string& port, int exceptId) const {
  return std::any_of(robots_.begin(), robots_.end(), [&](const auto& entry) {
    return entry.second.id != exceptId && entry.second.state == State::kWriting &&
           entry.second.device.port == port;
  });
}

int WatchTracker::Failed() const { return static_cast<int>(InState(State::kFailed).size()); }

int WatchTracker::Aborted() const { return static_cast<int>(InState(State::kAborted).size()); }

std::vector<PluggedDevice> WatchTracker::InState(State state) const {
  std::vector<std::pair<int, PluggedDevice>> found;
  for (const auto& [identity, robot] : robots_) {
    // A held robot counts only while it is there to be written.
    if (robot.state == state && (state != State::kHeld || robot.present)) {
      found.emplace_back(robot.id, robot.device);
    }
  }
  // Lists come out in order of first sight, not by identity string.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<PluggedDevice> devices;
  devices.reserve(found.size());
  for (auto& [id, device] : found) devices.push_back(std::move(device));
  return devices;
}

}  // namespace kaviro::cli
