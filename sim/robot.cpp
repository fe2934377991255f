/*
 * Implements Robot's serial side and its locked accessors. SerialInput feeds host bytes through
 * the control-string watcher, which turns them into byte and reset events. Bytes are handed to the
 * H8 and resets are applied, collecting the H8's answers in order. Every public method takes the
 * State mutex, so a test can read counters from another thread while a write runs. Once the unplug
 * fault fires, every later SerialInput returns nothing.
 */
#include <algorithm>
#include <thread>

#include "sim/robot_state.h"

namespace kaviro::sim {

using internal::BridgeEvent;

// The serial server compares the sum of these two counters before and after each byte to notice
// that a reset happened.
void Robot::State::Reset(bool bootMode) {
  if (bootMode) {
    h8.ResetIntoBootMode();
    ++bootResets;
  } else {
    h8.ResetIntoNormal();
    ++normalResets;
  }
}

Robot::Robot(const RobotConfig& config) : state_(std::make_unique<State>(config)) {
  // unplugAfter 0 pulls the cable from power-on; SerialInput checks only after counting a byte, so
  // it could never fire at zero.
  state_->unplugged = config.faults.unplugAfter == 0;
}

Robot::~Robot() = default;

std::vector<std::uint8_t> Robot::SerialInput(const std::uint8_t* data, std::size_t size, int baud) {
  std::vector<std::uint8_t> answers;
  Clock::duration pause{};
  {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (s.unplugged) return answers;
    std::vector<BridgeEvent> events;
    // Bytes after the one that trips the unplug fault are neither fed nor counted: with
    // unplugAfter 3 and a 5-byte batch, bytes 0 to 2 go in, serialReceived reaches 3 and the loop
    // stops.
    for (std::size_t i = 0; i < size && !s.unplugged; ++i) {
      s.watcher.Feed(data[i], baud, &events);
      ++s.serialReceived;
      s.unplugged =
          s.config.faults.unplugAfter >= 0 && s.serialReceived >= s.config.faults.unplugAfter;
    }
    // EndOfBatch may release bytes held as a possible control string; it is skipped once
    // unplugged, so held bytes stay held.
    if (!s.unplugged) s.watcher.EndOfBatch(&events);
    // Events are applied in arrival order, so the H8 sees bytes and resets interleaved as they
    // came.
    for (const BridgeEvent& event : events) {
      switch (event.kind) {
        case BridgeEvent::Kind::kByte:
          s.h8.Receive(event.byte, event.baud, internal::Link::kSerial, &answers);
          break;
        case BridgeEvent::Kind::kBootReset:
        case BridgeEvent::Kind::kNormalReset: {
          const bool boot = event.kind == BridgeEvent::Kind::kBootReset;
          s.Reset(boot);
          s.controlStrings.push_back({boot, event.baud});
          // The noise goes after any answer already collected in this batch.
          if (boot && s.config.faults.resetNoiseByte >= 0) {
            answers.insert(answers.end(), s.config.faults.resetNoiseCount,
                           static_cast<std::uint8_t>(s.config.faults.resetNoiseByte));
          }
          break;
        }
      }
    }
    if (s.unplugged) answers.clear();  // nothing comes back through a pulled cable
    // The call lasts as long as the wire and the H8 would take: 16 bytes in and 1 answer out at
    // 9600 gives 16666 plus 1041 microseconds, plus the busy milliseconds.
    if (s.config.pace) {
      pause = WireTime(size, baud) + std::chrono::milliseconds(s.h8.TakeBusyMs()) +
              WireTime(answers.size(), baud);
    }
  }
  // The sleep runs after the lock is released, so accessors on other threads are not held up by
  // pacing.
  if (pause > Clock::duration::zero()) std::this_thread::sleep_for(pause);
  return answers;
}

std::vector<std::uint8_t> Robot::Flash() const {
  std::lock_guard lock(state_->mutex);
  return state_->h8.flash();
}

long Robot::erases() const {
  std::lock_guard lock(state_->mutex);
  return state_->h8.erases();
}

int Robot::bootResets() const {
  std::lock_guard lock(state_->mutex);
  return state_->bootResets;
}

int Robot::normalResets() const {
  std::lock_guard lock(state_->mutex);
  return state_->normalResets;
}

std::vector<int> Robot::controlStringBauds() const {
  std::lock_guard lock(state_->mutex);
  std::vector<int> bauds;
  for (const auto& c : state_->controlStrings) bauds.push_back(c.baud);
  return bauds;
}

std::vector<std::uint8_t> Robot::kernelPayload() const {
  std::lock_guard lock(state_->mutex);
  return state_->h8.kernelPayload();
}

std::vector<std::uint32_t> Robot::blocksWritten() const {
  std::lock_guard lock(state_->mutex);
  return state_->h8.blocksWritten();
}

std::vector<std::uint32_t> Robot::blocksVerified() const {
  std::lock_guard lock(state_->mutex);
  return state_->h8.blocksVerified();
}

bool Robot::kernelRunning() const {
  std::lock_guard lock(state_->mutex);
  return state_->h8.kernelRunning();
}

bool Robot::inBootMode() const {
  std::lock_guard lock(state_->mutex);
  return state_->h8.inBootMode();
}

long Robot::garbledBytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->h8.garbledBytes();
}

bool Robot::unplugged() const {
  std::lock_guard lock(state_->mutex);
  return state_->unplugged;
}

long Robot::hidExchanges() const {
  std::lock_guard lock(state_->mutex);
  return state_->hidExchanges;
}

long Robot::hidBadReports() const {
  std::lock_guard lock(state_->mutex);
  return state_->hidBadReports;
}

int Robot::TakeBusyMs() {
  std::lock_guard lock(state_->mutex);
  return state_->h8.TakeBusyMs();
}

}  // namespace kaviro::sim
