#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>

#include "job/fine_timer.h"

namespace kaviro {

namespace {

constexpr UINT kPeriodMs = 1;

}  // namespace

FineTimer::FineTimer() : raised_(timeBeginPeriod(kPeriodMs) == TIMERR_NOERROR) {}

// Only a raise that took may be ended: the calls pair up per period.
FineTimer::~FineTimer() {
  if (raised_) timeEndPeriod(kPeriodMs);
}

}  // namespace kaviro
