// Runs a write (or the probe) on a worker thread as the dialog does, and
// turns Ctrl-C, SIGTERM and SIGHUP into the Abort command on this thread.
#pragma once

#include <functional>

#include "job/job.h"
#include "report/outcome.h"

namespace kaviro::cli {

// Runs body on a worker thread until it returns. An interrupt while the
// write is busy gives its Abort command once, after telling onInterrupt
// which it was. True when it did.
bool RunWorker(const WriteContext& write, const std::function<void()>& body,
               const std::function<void(Interrupt)>& onInterrupt = {});

}  // namespace kaviro::cli
