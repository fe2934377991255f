// Inside the virtual robot: what Robot holds, shared by its source files.
// Private to sim/.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "sim/control_strings.h"
#include "sim/h8.h"
#include "sim/robot.h"

namespace kaviro::sim {

using Clock = std::chrono::steady_clock;

struct Robot::State {
  explicit State(const RobotConfig& c) : config(c), h8(c) {}

  // Runs one reset and counts it; the USB bridge's link goes back to the boot ROM's speed.
  void Reset(bool bootMode);

  mutable std::mutex mutex;  // a test may look while a write runs on another thread
  RobotConfig config;
  internal::H8 h8;
  internal::ControlStringWatcher watcher;
  int bootResets = 0;
  int normalResets = 0;
  struct ControlString {
    bool boot;
    int baud;
  };
  std::vector<ControlString> controlStrings;

  // serial side
  long serialReceived = 0;
  std::map<int, long> serialBauds;  // bytes received at each port speed
  bool unplugged = false;

  // USB HID bridge: its link to the H8 runs at the boot ROM's speed until the
  // hand-over switches it to the kernel's; the H8's bytes wait in the store
  // until they are read (with pace, from the moment the H8 has sent them).
  struct Stored {
    std::uint8_t byte;
    Clock::time_point ready;
  };
  std::deque<Stored> store;
  int hidLinkBaud = kBootRomBaud;
  long hidExchanges = 0;
  long hidBadReports = 0;
};

// The time `bytes` bytes take on a line at `baud` (start bit, 8 data bits, stop bit).
inline Clock::duration WireTime(std::size_t bytes, int baud) {
  if (baud <= 0) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::microseconds(static_cast<long long>(bytes) * 10 * 1'000'000 / baud));
}

}  // namespace kaviro::sim
