// The virtual robot's USB bridge as the HID link sees a device: every
// exchange goes to sim::Robot::HidExchange. Records every output report and
// counts how often the device was closed, so a test can see that a write
// closed its link exactly once.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "link/hid.h"
#include "sim/robot.h"

namespace kaviro::testing {

struct BridgeTrace {
  std::vector<BridgeReport> sent;  // output reports, in order
  int opens = 0;
  int closes = 0;
  // Changes a reply before the link sees it (index of the exchange, output, input).
  std::function<void(std::size_t, const BridgeReport&, BridgeReport&)> tamper;
  // The bridge stops answering from the report at offset after the nth
  // report that matches (offset 0: that report itself goes unanswered).
  void SilenceAfter(std::function<bool(const BridgeReport&)> match, int nth, int offset) {
    silenceMatch = std::move(match);
    silenceNth = nth;
    silenceOffset = offset;
  }
  std::function<bool(const BridgeReport&)> silenceMatch;
  int silenceNth = 0, silenceOffset = 0;
  long silentFrom = -1;  // index of the first unanswered report, once known
};

class RobotBridge final : public HidDevice {
 public:
  RobotBridge(sim::Robot* robot, BridgeTrace* trace) : robot_(robot), trace_(trace) {
    ++trace_->opens;
  }
  ~RobotBridge() override { ++trace_->closes; }

  bool WriteReport(const BridgeReport& report, int) override {
    pending_ = report;
    trace_->sent.push_back(report);
    return true;
  }
  bool ReadReport(BridgeReport& report, int) override {
    const long index = static_cast<long>(trace_->sent.size()) - 1;
    if (trace_->silenceMatch && trace_->silentFrom < 0 && trace_->silenceMatch(pending_) &&
        --trace_->silenceNth == 0) {
      trace_->silentFrom = index + trace_->silenceOffset;
    }
    if (trace_->silentFrom >= 0 && index >= trace_->silentFrom) return false;
    if (!robot_->HidExchange(pending_.data(), report.data())) return false;
    if (trace_->tamper) trace_->tamper(trace_->sent.size() - 1, pending_, report);
    return true;
  }

 private:
  sim::Robot* robot_;
  BridgeTrace* trace_;
  BridgeReport pending_{};
};

}  // namespace kaviro::testing
