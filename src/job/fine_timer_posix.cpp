#include "job/fine_timer.h"

namespace kaviro {

// POSIX sleeps are not rounded to a coarse tick: nothing to raise, nothing
// to end. (Not defaulted: the Windows destructor is not trivial either.)
FineTimer::FineTimer() = default;
FineTimer::~FineTimer() {}

}  // namespace kaviro
