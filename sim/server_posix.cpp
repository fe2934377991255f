/*
 * Provides POSIX helpers for the simulator's servers: descriptor closing, stop-signal handling,
 * saving the record and flash, and announcing the port. TakeStopSignals blocks SIGTERM and SIGINT
 * and returns a mask without them. As a result, the stop flag is set only while ppoll waits with
 * that mask, and no signal slips in between loop checks.
 */
#include "sim/server_posix.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

namespace kaviro::sim::internal {

namespace {

// A handler may portably write only a volatile sig_atomic_t.
volatile sig_atomic_t g_stopRequested = 0;
void RequestStop(int) { g_stopRequested = 1; }

}  // namespace

void Fd::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

sigset_t TakeStopSignals() {
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // A write to a closed peer then fails with an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stopSignals, waitMask;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGINT);
  return waitMask;
}

bool StopRequested() { return g_stopRequested != 0; }

void RecordSaver::Save() {
  if (!options_.record.empty()) {
    const std::string json = robot_.RecordJson() + "\n";
    WriteFileAtomically(options_.record, json.data(), json.size());
  }
  if (!options_.flashDump.empty()) {
    const std::vector<std::uint8_t>& flash = robot_.Flash();
    WriteFileAtomically(options_.flashDump, flash.data(), flash.size());
  }
  resetsSaved_ = robot_.bootResets() + robot_.normalResets();
}

bool AnnounceLine(const std::string& line, const std::string& path) {
  std::printf("%s\n", line.c_str());
  // Flushing makes the line reach a piped reader at once, before serving starts.
  std::fflush(stdout);
  if (path.empty()) return true;
  const std::string text = line + "\n";
  return WriteFileAtomically(path, text.data(), text.size());
}

}  // namespace kaviro::sim::internal
