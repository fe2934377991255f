// A record of every byte a write sends and receives, for a bug report: the
// link tells its write's trace (if it has one) what went out and what came
// back, with the speed of the line.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kaviro {

class LinkTrace {
 public:
  enum class Direction { kSent, kReceived };
  virtual ~LinkTrace() = default;
  // baud is the serial line's speed; 0 for a USB HID report.
  virtual void Bytes(Direction direction, int baud, std::span<const std::uint8_t> bytes) = 0;
  // Something that is no transfer: a port opened, a failure.
  virtual void Note(std::string_view text) = 0;
};

}  // namespace kaviro
