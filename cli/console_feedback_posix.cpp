/*
 * Puts POSIX signals behind InterruptWatch: while one lives, SIGINT and SIGTERM only set a shared
 * atomic flag, and the destructor puts back the handlers saved at construction.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "console_feedback.h"

namespace kaviro::cli {

namespace {

std::atomic<bool> interruptRaised{false};
struct sigaction previousInt, previousTerm;

// Only raises the flag: everything else happens on an ordinary thread.
void OnInterrupt(int) { interruptRaised.store(true); }

}  // namespace

bool StandardStreamsAreTerminals() { return isatty(STDOUT_FILENO) && isatty(STDERR_FILENO); }

InterruptWatch::InterruptWatch() {
  // Cleared first, so a signal caught under an earlier watch does not count for this one.
  interruptRaised.store(false);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previousInt);
  sigaction(SIGTERM, &action, &previousTerm);
}

InterruptWatch::~InterruptWatch() {
  sigaction(SIGINT, &previousInt, nullptr);
  sigaction(SIGTERM, &previousTerm, nullptr);
}

bool InterruptWatch::Raised() const { return interruptRaised.load(); }

}  // namespace kaviro::cli
