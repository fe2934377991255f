#include "link/low_latency.h"

namespace kaviro {

void RequestLowLatency(int) {}

}  // namespace kaviro
