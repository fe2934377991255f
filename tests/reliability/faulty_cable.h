// A serial cable between the tool and the in-process robot, with one fault
// planned on it, recording every operation of the procedure on its port
// and every byte the robot sent. Time is virtual: whatever the robot
// answered is there at once, and a read that would wait out its timeout
// returns at once with nothing.
#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "link/serial.h"
#include "recording_feedback.h"
#include "sim/robot.h"
#include "sweep.h"

namespace kaviro::testing {

enum class Op { kOpen, kWrite, kRead };

// One operation of the procedure on its port: what it was, the status line
// at the time, and how many of its kind came before it under that status.
struct Operation {
  Op op;
  std::string status;
  int ordinal = 0;
};

// The cable between the tool and the robot, with one fault planned on it.
class FaultyCable : public FaultyLink {
 public:
  FaultyCable(sim::Robot* robot, RecordingFeedback* feedback, FaultPlan plan)
      : FaultyLink(robot, feedback, plan) {
    SetSerialPortOpener([this](std::int32_t, int baud) { return Open(baud); });
  }
  ~FaultyCable() { SetSerialPortOpener({}); }

  const std::vector<Operation>& operations() const { return operations_; }

 private:
  class Port final : public SerialPort {
   public:
    Port(FaultyCable* cable, int baud) : cable_(cable), baud_(baud) {}
    ~Port() override { ++cable_->closes_; }
    int Write(std::span<const std::uint8_t> bytes) override {
      if (!cable_->Step(Op::kWrite)) return -1;
      for (std::uint8_t b : cable_->robot_->SerialInput(bytes.data(), bytes.size(), baud_)) {
        pending_.push_back(cable_->FromRobot(b));
      }
      return static_cast<int>(bytes.size());
    }
    int Read(std::span<std::uint8_t> bytes) override {
      const long index = static_cast<long>(cable_->operations_.size());
      if (!cable_->Step(Op::kRead)) return -1;
      if (cable_->plan_.fault == Fault::kNoAnswer && cable_->plan_.index == index) {
        pending_.clear();
        return 0;
      }
      const std::size_t n = std::min(bytes.size(), pending_.size());
      std::copy_n(pending_.begin(), n, bytes.begin());
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
      return static_cast<int>(n);
    }
    int Baud() const override { return baud_; }

   private:
    FaultyCable* cable_;
    int baud_;
    std::deque<std::uint8_t> pending_;  // every open starts empty, as on Windows
  };

  SerialHandle Open(int baud) {
    if (!Step(Op::kOpen)) return nullptr;
    ++opens_;
    return std::make_unique<Port>(this, baud);
  }

  // Records the operation and applies the plan; false once the link is lost.
  bool Step(Op op) {
    const long index = static_cast<long>(operations_.size());
    const std::string status = feedback_->last_status();
    int ordinal = 0;
    for (auto it = operations_.rbegin(); it != operations_.rend() && it->status == status; ++it) {
      ordinal += it->op == op;
    }
    operations_.push_back({op, status, ordinal});
    return Strike(index);
  }

  std::vector<Operation> operations_;
};

}  // namespace kaviro::testing
