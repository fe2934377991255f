// Inside the virtual robot: the serial-side bridge's watch for the control
// strings that reset the H8. Private to sim/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kaviro::sim::internal {

// What the bridge makes of the bytes from the port, in order.
struct BridgeEvent {
  enum class Kind { kByte, kBootReset, kNormalReset } kind;
  std::uint8_t byte = 0;  // kByte: passes to the H8
  int baud = 0;           // the port speed it came at
};

// Recognises "Evrqjeez-GQE" then "LmfpndQyplu" at 230400 (boot mode) and
// "FfylucUXGshB" then "LmfpndQyplu" at 19200 (normal operation). Bytes that
// may belong to such a pair are held until the pair completes (they are then
// consumed) or breaks (they pass on); a byte at another speed breaks a pair.
class ControlStringWatcher {
 public:
  void Feed(std::uint8_t byte, int baud, std::vector<BridgeEvent>* events);
  // The host has no more bytes for now: a first string still incomplete
  // is let through (the watch goes on), a complete one keeps waiting.
  void EndOfBatch(std::vector<BridgeEvent>* events);

 private:
  struct Pair {
    const char* first;
    int baud;
    BridgeEvent::Kind reset;
  };
  void Release(std::vector<BridgeEvent>* events);
  void Restart();

  const Pair* pair_ = nullptr;  // the pair being matched, if any
  std::size_t matched_ = 0;     // bytes of the pair matched so far (first + reset string)
  std::vector<std::uint8_t> held_;
};

}  // namespace kaviro::sim::internal
