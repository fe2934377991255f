/*
 * FakeLink installs an opener in its constructor and removes it in its destructor. Open serves
 * only port 1: it counts every attempt, refuses when the robot is unplugged or the attempt is the
 * one RefuseOpen chose, and otherwise records the baud and returns a FakePort. Each FakePort hands
 * written bytes to the shared robot together with its own baud, and queues the answer in its own
 * deque for Read to drain without ever waiting. Ports and link share one mutex for every counter
 * and each robot call. A port keeps a raw pointer to its link, so every port must be destroyed
 * before the link.
 */
#include "fake_link.h"

#include <algorithm>
#include <deque>

namespace kaviro::testing {

class FakePort final : public SerialPort {
 public:
  FakePort(FakeLink* link, int baud) : link_(link), baud_(baud) {}
  ~FakePort() override {
    std::lock_guard lock(link_->mutex_);
    ++link_->closes_;
  }

  int Write(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(link_->mutex_);
    // A write on a pulled cable fails without the robot seeing any byte.
    if (link_->robot_.unplugged()) return -1;
    const std::vector<std::uint8_t> answer =
        link_->robot_.SerialInput(bytes.data(), bytes.size(), baud_);
    // The answer is readable only on this port; another open starts with an empty queue.
    pending_.insert(pending_.end(), answer.begin(), answer.end());
    return static_cast<int>(bytes.size());
  }

  int Read(std::span<std::uint8_t> bytes) override {
    std::lock_guard lock(link_->mutex_);
    // A pulled cable fails reads once what had arrived is taken.
    if (pending_.empty() && link_->robot_.unplugged()) return -1;
    // Read takes what is queued and never waits: with 5 bytes queued, a 16-byte read returns 5,
    // and an empty queue on a plugged cable returns 0.
    const std::size_t n = std::min(bytes.size(), pending_.size());
    std::copy_n(pending_.begin(), n, bytes.begin());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int>(n);
  }

  int Baud() const override { return baud_; }

 private:
  FakeLink* link_;
  int baud_;
  std::deque<std::uint8_t> pending_;  // a new open starts empty, as on Windows
};

FakeLink::FakeLink(sim::RobotConfig config) : robot_(std::move(config)) {
  // The lambda captures this, so the destructor must clear the opener before the link goes away.
  SetSerialPortOpener([this](std::int32_t port, int baud) { return Open(port, baud); });
}

FakeLink::~FakeLink() { SetSerialPortOpener({}); }

void FakeLink::RefuseOpen(int n) {
  std::lock_guard lock(mutex_);
  // Equality decides the refusal, so only one attempt fails: after 3 attempts, RefuseOpen(1) makes
  // attempt 4 fail and attempt 5 succeed.
  refuse_ = attempts_ + n;
}

int FakeLink::opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

int FakeLink::closes() const {
  std::lock_guard lock(mutex_);
  return closes_;
}

std::vector<int> FakeLink::openBauds() const {
  std::lock_guard lock(mutex_);
  return bauds_;
}

SerialHandle FakeLink::Open(std::int32_t port, int baud) {
  std::lock_guard lock(mutex_);
  ++attempts_;
  // Attempts to other ports and refused attempts still count toward RefuseOpen's numbering.
  if (port != 1 || robot_.unplugged() || attempts_ == refuse_) return nullptr;
  ++opens_;
  bauds_.push_back(baud);
  return std::make_unique<FakePort>(this, baud);
}

}  // namespace kaviro::testing
