// An in-process stand-in for the serial cable: ports opened through the
// serial link's opener seam that hand every byte to a kaviro::sim::Robot and
// read back what it answered. Time is virtual: a read that would wait for a
// timeout returns at once with what there is, so rows that need 22 one-second
// reads take no time.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "link/serial.h"
#include "sim/robot.h"

namespace kaviro::testing {

class FakeLink {
 public:
  // Serves port 1 until destroyed (then the system's open is back).
  explicit FakeLink(sim::RobotConfig config);
  ~FakeLink();
  FakeLink(const FakeLink&) = delete;
  FakeLink& operator=(const FakeLink&) = delete;

  sim::Robot& robot() { return robot_; }
  // The n-th open from now on (1-based) fails, as a port held by another program.
  void RefuseOpen(int n);

  int opens() const;
  int closes() const;
  std::vector<int> openBauds() const;

 private:
  friend class FakePort;
  SerialHandle Open(std::int32_t port, int baud);

  mutable std::mutex mutex_;
  sim::Robot robot_;
  int attempts_ = 0;
  int refuse_ = 0;
  int opens_ = 0;
  int closes_ = 0;
  std::vector<int> bauds_;
};

}  // namespace kaviro::testing
