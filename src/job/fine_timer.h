// Keeps the system timer at its finest tick (1 ms) for as long as it lives.
// Windows rounds every sleep up to its timer tick, 15.6 ms unless someone
// asks for less: a 16 ms pause would last two ticks, about 31 ms. A write's
// worker holds one of these for the whole write; elsewhere it does nothing.
#pragma once

namespace kaviro {

class FineTimer {
 public:
  FineTimer();
  ~FineTimer();
  FineTimer(const FineTimer&) = delete;
  FineTimer& operator=(const FineTimer&) = delete;

 private:
  [[maybe_unused]] bool raised_ = false;  // Windows: the raise took, so it must be ended
};

}  // namespace kaviro
