#include "job/fine_timer.h"

namespace kaviro {

// POSIX sleeps are not rounded to a coarse tick: nothing to raise.
FineTimer::FineTimer() = default;
FineTimer::~FineTimer() = default;

}  // namespace kaviro
