// The robot's USB bridge as the HID link sees a device, with one fault
// planned on it, recording every step of the procedure on the bridge and
// every byte from the H8 that a read reply carried. An exchange that gets
// no answer was still carried out by the bridge (its reply was lost); a lost
// link takes no report at all.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link/hid.h"
#include "recording_feedback.h"
#include "sim/robot.h"
#include "sweep.h"

namespace kaviro::testing {

inline constexpr std::uint8_t kFind = 0;  // the device search, step 0 of every sweep

// One step of the procedure on the bridge: the search for it, or one
// report exchange (by its command letter), the status line at the time, and
// how many read reports came before it under that status: a receive is
// polls and one read, so that count says which receive of the step it is.
struct Exchange {
  std::uint8_t letter;
  std::string status;
  int readsBefore = 0;
};

class FaultyBridge : public FaultyLink {
 public:
  FaultyBridge(sim::Robot* robot, RecordingFeedback* feedback, FaultPlan plan)
      : FaultyLink(robot, feedback, plan) {
    SetHidDeviceFinder([this]() -> HidHandle {
      if (!Step(kFind)) return nullptr;
      ++opens_;
      return std::make_unique<Device>(this);
    });
  }
  ~FaultyBridge() { SetHidDeviceFinder({}); }

  const std::vector<Exchange>& exchanges() const { return exchanges_; }

 private:
  class Device final : public HidDevice {
   public:
    explicit Device(FaultyBridge* bridge) : bridge_(bridge) {}
    ~Device() override { ++bridge_->closes_; }
    bool WriteReport(const BridgeReport& report, int) override {
      index_ = static_cast<long>(bridge_->exchanges_.size());
      if (!bridge_->Step(report[1])) return false;
      pending_ = report;
      return true;
    }
    bool ReadReport(BridgeReport& report, int) override {
      BridgeReport reply{};
      if (!bridge_->robot_->HidExchange(pending_.data(), reply.data())) return false;
      const FaultPlan& plan = bridge_->plan_;
      if (plan.fault == Fault::kNoAnswer && plan.index == index_) return false;
      if (pending_[1] == HID_CMD_READ) {
        for (int i = 0; i < reply[2]; ++i) reply[3 + i] = bridge_->FromRobot(reply[3 + i]);
      }
      report = reply;
      return true;
    }

   private:
    FaultyBridge* bridge_;
    BridgeReport pending_{};
    long index_ = -1;
  };

  bool Step(std::uint8_t letter) {
    const long index = static_cast<long>(exchanges_.size());
    const std::string status = feedback_->last_status();
    int reads = 0;
    for (auto it = exchanges_.rbegin(); it != exchanges_.rend() && it->status == status; ++it) {
      reads += it->letter == HID_CMD_READ;
    }
    exchanges_.push_back({letter, status, reads});
    return Strike(index);
  }

  std::vector<Exchange> exchanges_;
};

}  // namespace kaviro::testing
