// The POSIX signals that interrupt a write, and what each is called: read
// by the interrupt watch, and passed on unchanged to the child writes.
#pragma once

#include <signal.h>

#include "report/outcome.h"

namespace kaviro::cli {

struct InterruptSignal {
  int signal;
  Interrupt which;
};

inline constexpr InterruptSignal kInterruptSignals[] = {
    {SIGINT, Interrupt::kCtrlC},
    {SIGTERM, Interrupt::kTerminate},
    {SIGHUP, Interrupt::kHangUp},
};

// Ctrl-C for a signal not in the table.
inline Interrupt InterruptOf(int signal) {
  for (const auto& entry : kInterruptSignals) {
    if (entry.signal == signal) return entry.which;
  }
  return Interrupt::kCtrlC;
}

// SIGINT for an interrupt no POSIX signal stands for (Ctrl-Break, a
// closed console).
inline int SignalOf(Interrupt which) {
  for (const auto& entry : kInterruptSignals) {
    if (entry.which == which) return entry.signal;
  }
  return SIGINT;
}

}  // namespace kaviro::cli
