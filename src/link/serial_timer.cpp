/*
 * Turns the read timeouts into two deadlines on a clock the caller supplies: a total one fixed at
 * construction and an interval one moved by each arrival, the earlier of which ends the read.
 */
#include <algorithm>
#include <limits>

#include "link/serial.h"

namespace kaviro {

SerialReadTimer::SerialReadTimer(std::size_t count, std::int64_t startMs)
    : totalDeadline_(startMs + static_cast<std::int64_t>(count) * SERIAL_READ_MULTIPLIER_MS +
                     SERIAL_READ_CONSTANT_MS),
      // The interval only counts once a first byte has come.
      intervalDeadline_(std::numeric_limits<std::int64_t>::max()) {}

void SerialReadTimer::BytesArrived(std::int64_t nowMs) {
  intervalDeadline_ = nowMs + SERIAL_READ_INTERVAL_MS;
}

std::int64_t SerialReadTimer::RemainingMs(std::int64_t nowMs) const {
  // For example, 4 bytes started at 0 give a total deadline of 1004; a byte at 200 sets the
  // interval deadline to 1200, so RemainingMs(300) is 704.
  const std::int64_t deadline = std::min(totalDeadline_, intervalDeadline_);
  return std::max<std::int64_t>(0, deadline - nowMs);
}

}  // namespace kaviro
