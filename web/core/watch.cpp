// The page's class-set mode decides as `kaviro-cli write --watch` does:
// which robot to write when, which device to leave alone, what the tally
// is. These are thin calls into the watch's own rules (WatchTracker); the
// page finds the devices and runs the writes.
//
// Devices come in as lines, one per device, of tab-separated fields: the
// page's key for it (the tracker's port), the serial number, the place,
// the description, and 1 or 0 for whether it is a robot. The tracker's
// actions go back as lines: the kind (write, ignore, unplugged, held), the
// robot's id, the attempt and the device's key.
#include <emscripten.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "report/watch_tracker.h"

namespace kaviro::cli {

namespace {

std::unique_ptr<WatchTracker> tracker;

WatchTracker& Tracker() {
  if (!tracker) tracker = std::make_unique<WatchTracker>();
  return *tracker;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

std::vector<PluggedDevice> DevicesFrom(const char* lines) {
  std::vector<PluggedDevice> devices;
  for (const std::string& line : Split(lines ? lines : "", '\n')) {
    const std::vector<std::string> fields = Split(line, '\t');
    if (fields.empty() || fields[0].empty()) continue;
    PluggedDevice device;
    device.port = fields[0];
    if (fields.size() > 1) device.serialNumber = fields[1];
    if (fields.size() > 2) device.location = fields[2];
    if (fields.size() > 3) device.description = fields[3];
    device.robot = fields.size() <= 4 || fields[4] != "0";
    devices.push_back(std::move(device));
  }
  return devices;
}

const char* KindName(WatchAction::Kind kind) {
  switch (kind) {
    case WatchAction::Kind::kWrite:
      return "write";
    case WatchAction::Kind::kIgnore:
      return "ignore";
    case WatchAction::Kind::kUnplugged:
      return "unplugged";
    case WatchAction::Kind::kHeld:
      return "held";
  }
  return "?";
}

// A string for the page, which frees it.
char* ForPage(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

char* ActionLines(const std::vector<WatchAction>& actions) {
  std::string out;
  for (const WatchAction& action : actions) {
    out += std::string(KindName(action.kind)) + '\t' + std::to_string(action.robotId) + '\t' +
           std::to_string(action.attempt) + '\t' + action.device.port + '\n';
  }
  return ForPage(out);
}

}  // namespace

}  // namespace kaviro::cli

// What web/kaviro.js calls for the class-set mode.
extern "C" {

// A new watch: every robot unknown again, the tally at zero.
EMSCRIPTEN_KEEPALIVE void kaviro_watch_start() {
  kaviro::cli::tracker = std::make_unique<kaviro::cli::WatchTracker>();
}

// A fresh look at the granted devices (present), with the keys of those
// whose disconnect came since the last look (gone).
EMSCRIPTEN_KEEPALIVE char* kaviro_watch_update(const char* present, const char* gone) {
  std::vector<std::string> goneKeys;
  for (const auto& device : kaviro::cli::DevicesFrom(gone)) goneKeys.push_back(device.port);
  return kaviro::cli::ActionLines(
      kaviro::cli::Tracker().Update(kaviro::cli::DevicesFrom(present), goneKeys));
}

// The write of robotId ended: result 0 written, 1 failed, 2 aborted.
EMSCRIPTEN_KEEPALIVE char* kaviro_watch_ended(int robotId, int result) {
  using Result = kaviro::cli::WatchTracker::Result;
  const Result ended = result == 0   ? Result::kWritten
                       : result == 2 ? Result::kAborted
                                     : Result::kFailed;
  return kaviro::cli::ActionLines(kaviro::cli::Tracker().Ended(robotId, ended));
}

// The tally: written, failed, aborted, writing, waiting (plugged in, held
// back), ignored; tab-separated.
EMSCRIPTEN_KEEPALIVE char* kaviro_watch_tally() {
  const kaviro::cli::WatchTracker& watch = kaviro::cli::Tracker();
  return kaviro::cli::ForPage(
      std::to_string(watch.Written()) + '\t' + std::to_string(watch.Failed()) + '\t' +
      std::to_string(watch.Aborted()) + '\t' + std::to_string(watch.Running()) + '\t' +
      std::to_string(watch.HeldRobots().size()) + '\t' + std::to_string(watch.Ignored()));
}

}  // extern "C"
