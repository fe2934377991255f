// A bridge that answers from a script: each exchange takes the next reply
// of the table, and one that runs out answers "nothing held". Records the
// command letter of every report it was sent.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "link/hid.h"

namespace kaviro::testing {

struct BridgeReply {
  int count = 0;                   // byte 2
  std::vector<std::uint8_t> data;  // from byte 3
  bool answers = true;             // false: the read of the reply fails
};

// A reply that announces n bytes (a poll's answer).
inline BridgeReply Holds(int n) { return {n, {}, true}; }
// A read reply that brings these bytes.
inline BridgeReply Brings(std::vector<std::uint8_t> data) {
  return {static_cast<int>(data.size()), std::move(data), true};
}

class ScriptedBridge final : public HidDevice {
 public:
  explicit ScriptedBridge(std::vector<BridgeReply> script)
      : script_(script.begin(), script.end()) {}

  bool WriteReport(const BridgeReport& report, int) override {
    letters += static_cast<char>(report[1]);
    return writes_;
  }
  bool ReadReport(BridgeReport& report, int) override {
    ++reads;
    report.fill(0);
    if (onRead) onRead(reads);
    if (script_.empty()) return true;
    const BridgeReply reply = script_.front();
    script_.pop_front();
    report[2] = static_cast<std::uint8_t>(reply.count);
    for (std::size_t i = 0; i < reply.data.size(); ++i) report[3 + i] = reply.data[i];
    return reply.answers;
  }

  void FailWrites() { writes_ = false; }

  std::string letters;  // 'p', 'r', ... in order
  int reads = 0;
  std::function<void(int)> onRead;  // called with the number of the read

 private:
  std::deque<BridgeReply> script_;
  bool writes_ = true;
};

}  // namespace kaviro::testing
