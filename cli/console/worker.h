// Runs a write (or the probe) on a worker thread as the dialog does, and
// turns Ctrl-C, SIGTERM and SIGHUP into the Abort command on this thread.
#pragma once

#include <functional>

#include "report/outcome.h"

namespace kaviro::cli {

// Runs body on a worker thread until it returns. An interrupt while
// WriteJob.busy is 1 gives the Abort command once, after telling
// onInterrupt which it was. True when it did.
bool RunWorker(const std::function<void()>& body,
               const std::function<void(Interrupt)>& onInterrupt = {});

}  // namespace kaviro::cli
