/*
 * Passes port bytes one at a time through a small matcher. A byte at a pair's speed that starts
 * its first string is held, and so are the bytes after it that keep matching. When the first
 * string and the reset string both complete, the held bytes become a single reset event. A
 * mismatch releases them as byte events in arrival order, and then the breaking byte is tried
 * again as a fresh start.
 */
#include "sim/control_strings.h"

#include "sim/robot.h"

namespace kaviro::sim::internal {
namespace {

constexpr char kBootOn[] = "Evrqjeez-GQE";
constexpr char kBootOff[] = "FfylucUXGshB";
constexpr char kReset[] = "LmfpndQyplu";
constexpr std::size_t kFirstLength = sizeof kBootOn - 1;
constexpr std::size_t kPairLength = kFirstLength + sizeof kReset - 1;
static_assert(sizeof kBootOff == sizeof kBootOn);

// One index runs across both strings: below kFirstLength it reads the first string, beyond that
// the reset string.
char PairByte(const char* first, std::size_t index) {
  return index < kFirstLength ? first[index] : kReset[index - kFirstLength];
}

}  // namespace

void ControlStringWatcher::Feed(std::uint8_t byte, int baud, std::vector<BridgeEvent>* events) {
  static constexpr Pair kPairs[] = {
      {kBootOn, kBridgeBaud, BridgeEvent::Kind::kBootReset},
      {kBootOff, kKernelBaud, BridgeEvent::Kind::kNormalReset},
  };
  if (pair_ != nullptr) {
    if (baud == pair_->baud &&
        byte == static_cast<std::uint8_t>(PairByte(pair_->first, matched_))) {
      held_.push_back(byte);
      if (++matched_ == kPairLength) {
        events->push_back({pair_->reset, 0, baud});
        held_.clear();
        Restart();
      }
      return;
    }
    // Falls through so that the byte which broke the pair may itself start a new one or pass on.
    Release(events);
  }
  for (const Pair& pair : kPairs) {
    if (baud == pair.baud && byte == static_cast<std::uint8_t>(pair.first[0])) {
      pair_ = &pair;
      matched_ = 1;
      held_.push_back(byte);
      return;
    }
  }
  events->push_back({BridgeEvent::Kind::kByte, byte, baud});
}

void ControlStringWatcher::EndOfBatch(std::vector<BridgeEvent>* events) {
  if (pair_ == nullptr || matched_ >= kFirstLength) return;
  // A protocol byte that happens to start a control string must not wait for
  // bytes the host will only send after its answer.
  for (std::uint8_t b : held_) events->push_back({BridgeEvent::Kind::kByte, b, pair_->baud});
  // pair_ and matched_ stay as they are, so a later completion still yields a reset even though
  // its first bytes have already gone out as byte events.
  held_.clear();
}

void ControlStringWatcher::Release(std::vector<BridgeEvent>* events) {
  for (std::uint8_t b : held_) events->push_back({BridgeEvent::Kind::kByte, b, pair_->baud});
  held_.clear();
  Restart();
}

void ControlStringWatcher::Restart() {
  pair_ = nullptr;
  matched_ = 0;
}

}  // namespace kaviro::sim::internal
