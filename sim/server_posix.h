// What the simulator's servers share on POSIX: a descriptor that closes
// itself, the stop signals, and the saving of the record and the flash dump.
#pragma once

#include <signal.h>

#include "sim/robot.h"
#include "sim/serial_server.h"

namespace kaviro::sim::internal {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  void Close();

 private:
  int fd_;
};

// Installs the SIGTERM and SIGINT handlers (without SA_RESTART, so a
// blocking call ends too), blocks both, and returns the mask to wait with in
// ppoll: a stop then arrives only inside the wait, never between a look at
// StopRequested() and it. SIGPIPE is ignored.
sigset_t TakeStopSignals();
bool StopRequested();

// Writes the record and the flash dump of the options, now and after every
// reset of the H8.
class RecordSaver {
 public:
  RecordSaver(const ServerOptions& options, const Robot& robot)
      : options_(options), robot_(robot) {}
  void Save();
  void SaveAfterReset() {
    if (robot_.bootResets() + robot_.normalResets() != resetsSaved_) Save();
  }

 private:
  const ServerOptions& options_;
  const Robot& robot_;
  int resetsSaved_ = 0;
};

// Writes line and a newline to stdout (flushed) and, when path is not empty,
// to path (atomically). False with errno set when the file failed.
bool AnnounceLine(const std::string& line, const std::string& path);

}  // namespace kaviro::sim::internal
