#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <atomic>

#include "console_feedback.h"

namespace kaviro::cli {

namespace {

std::atomic<bool> interruptRaised{false};

// Windows calls this on a thread of its own; it only raises the flag.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  interruptRaised.store(true);
  return TRUE;
}

}  // namespace

bool StandardStreamsAreTerminals() { return _isatty(_fileno(stdout)) && _isatty(_fileno(stderr)); }

InterruptWatch::InterruptWatch() {
  interruptRaised.store(false);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptWatch::~InterruptWatch() { SetConsoleCtrlHandler(OnConsoleControl, FALSE); }

bool InterruptWatch::Raised() const { return interruptRaised.load(); }

}  // namespace kaviro::cli
