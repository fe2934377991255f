// What the watch decides, apart from how devices are found and how writes
// run: which robot to write when, which device to leave alone, and the
// tally. A robot is known by its device, its USB serial number and its
// place on the bus; it is written when it appears, and again only after it
// was unplugged and plugged back in.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kaviro::cli {

// A device as the watch sees it.
struct PluggedDevice {
  std::string port;          // what a write opens: /dev/ttyUSB0, COM5, a hidraw path
  std::string serialNumber;  // the USB serial number, where the device has one
  std::string location;      // its place on the bus (1-1.3) or the system's name for it
  std::string description;   // one line for people
  bool robot = true;         // --port auto (or --hid) would accept it
};

// What the watch should do next.
struct WatchAction {
  enum class Kind {
    kWrite,      // start a write of this robot
    kIgnore,     // a device that is no robot appeared: say so, leave it alone
    kUnplugged,  // a known robot went away
    kHeld,       // a robot appeared but --count leaves no room for it now
  };
  Kind kind = Kind::kWrite;
  int robotId = 0;  // 0 for an ignored device
  int attempt = 0;  // kWrite: 1 for the robot's first write
  PluggedDevice device;
};

class WatchTracker {
 public:
  // limit: stop starting writes once this many were written (0: no limit).
  explicit WatchTracker(int limit = 0) : limit_(limit) {}

  // A fresh look at what is plugged in. gone: devices (ports) the system
  // said were removed since the last look, even if they are back now (a
  // quick replug between two looks).
  std::vector<WatchAction> Update(const std::vector<PluggedDevice>& present,
                                  const std::vector<std::string>& gone = {});
  // The write of robotId ended; a robot that waited for it may start.
  enum class Result { kWritten, kFailed, kAborted };
  std::vector<WatchAction> Ended(int robotId, Result result);

  int Written() const { return written_; }  // good writes
  int Failed() const;                       // robots whose last write failed
  int Aborted() const;                      // robots whose last write was aborted
  int Running() const { return running_; }
  int Ignored() const { return ignoredCount_; }
  // --count reached and no write running.
  bool Done() const { return limit_ > 0 && written_ >= limit_ && running_ == 0; }
  // The robots whose last write failed, and the robots plugged in but held
  // back by --count.
  std::vector<PluggedDevice> FailedRobots() const { return InState(State::kFailed); }
  std::vector<PluggedDevice> HeldRobots() const { return InState(State::kHeld); }

 private:
  enum class State { kNew, kWriting, kWritten, kFailed, kAborted, kHeld };
  struct Robot {
    int id = 0;
    PluggedDevice device;
    State state = State::kNew;
    bool present = false;
    bool replugged = false;  // went away (and perhaps came back) during its write
    int attempts = 0;
  };

  std::vector<PluggedDevice> InState(State state) const;
  void StartOrHold(Robot& robot, std::vector<WatchAction>* actions);
  bool PortInUse(const std::string& port, int exceptId) const;

  const int limit_;
  std::map<std::string, Robot> robots_;  // by identity
  std::set<std::string> ignored_;        // identities of devices left alone, while present
  int nextId_ = 1;
  int written_ = 0;
  int running_ = 0;
  int ignoredCount_ = 0;
};

// The identity a robot is known by.
std::string IdentityOf(const PluggedDevice& device);

}  // namespace kaviro::cli
