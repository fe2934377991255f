// libFuzzer target: HidReceive against a bridge whose every reply the
// fuzzer chooses (counts, data, failed writes and reads, at any moment),
// between calls with any count and patience, ring resets and aborts.
//
// Whatever the bridge says, the receive path must stay in bounds (ASan,
// UBSan), keep the ring's three numbers consistent, end every call within
// its patience, and hand out exactly the bytes of the read replies it took,
// each once, in the order they came. A model queue of those bytes checks it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "job/job.h"
#include "link/hid.h"

namespace kaviro {
// The system's discovery is never asked for here.
HidHandle OpenSystemRobotHid() { return nullptr; }
}  // namespace kaviro

namespace {

using namespace kaviro;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "hid_receive_fuzz: %s\n", what);
    std::abort();
  }
}

// The bytes the ring must hold, oldest first.
std::deque<std::uint8_t> model;

class FuzzedBridge final : public HidDevice {
 public:
  explicit FuzzedBridge(FuzzedDataProvider* input) : input_(input) {}

  bool WriteReport(const BridgeReport& report, int) override {
    // Only polls and reads, both with byte 2 at 0.
    Check(report[1] == HID_CMD_POLL || report[1] == HID_CMD_READ, "a report other than p or r");
    Check(report[2] == 0, "byte 2 of a poll or read not 0");
    command_ = report[1];
    ++exchanges_;
    return input_->ConsumeIntegralInRange<int>(0, 31) != 0;
  }

  bool ReadReport(BridgeReport& report, int) override {
    if (input_->ConsumeIntegralInRange<int>(0, 31) == 0) return false;
    report.fill(0);
    report[1] = command_;
    report[2] = input_->ConsumeIntegral<std::uint8_t>();
    if (command_ == HID_CMD_READ) {
      const std::vector<std::uint8_t> data =
          input_->ConsumeBytes<std::uint8_t>(HID_REPORT_SIZE - 3);
      std::copy(data.begin(), data.end(), report.begin() + 3);
      // A reply the ring can take is taken whole; any other is refused.
      const int n = report[2];
      if (n <= HID_REPORT_DATA_MAX && HidRing.count + n <= HID_RING_SIZE) {
        model.insert(model.end(), report.begin() + 3, report.begin() + 3 + n);
      }
    }
    return true;
  }

  long exchanges() const { return exchanges_; }

 private:
  FuzzedDataProvider* input_;
  std::uint8_t command_ = 0;
  long exchanges_ = 0;
};

void CheckRing() {
  Check(HidRing.count >= 0 && HidRing.count <= HID_RING_SIZE, "ring count out of range");
  Check(HidRing.readIndex >= 0 && HidRing.readIndex < HID_RING_SIZE, "read index out of range");
  Check(HidRing.writeIndex >= 0 && HidRing.writeIndex < HID_RING_SIZE, "write index out of range");
  Check((HidRing.readIndex + HidRing.count) % HID_RING_SIZE == HidRing.writeIndex,
        "ring indices disagree with its count");
  Check(static_cast<std::size_t>(HidRing.count) == model.size(), "ring holds other bytes");
  for (std::size_t i = 0; i < model.size(); ++i) {
    Check(HidRing.bytes[(HidRing.readIndex + i) % HID_RING_SIZE] == model[i],
          "ring holds other bytes");
  }
}

void NoPause(int) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetPauseFunction(NoPause);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  ResetHidRing();
  model.clear();
  // Bytes left from an earlier call, anywhere in the ring.
  const int start = input.ConsumeIntegralInRange<int>(0, HID_RING_SIZE - 1);
  HidRing.readIndex = HidRing.writeIndex = start;
  FuzzedBridge bridge(&input);
  while (input.remaining_bytes() > 0) {
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
        ResetHidRing();
        model.clear();
        break;
      default: {
        const int count = input.ConsumeIntegralInRange<int>(1, HID_REPORT_DATA_MAX);
        const int patience = input.ConsumeIntegralInRange<int>(0, 8);
        const bool abort = input.ConsumeIntegralInRange<int>(0, 15) == 0;
        WriteJob.abort.store(abort ? 1 : 0);
        constexpr std::uint32_t kUntouched = 0xDEADBEEF;
        std::uint32_t got = kUntouched;
        std::uint8_t out[HID_REPORT_DATA_MAX + 8];
        std::fill(std::begin(out), std::end(out), 0xA5);
        const long before = bridge.exchanges();
        const int result = HidReceive(&got, &bridge, out, count, patience);
        WriteJob.abort.store(0);
        // The poll count can grow at most 255 times, each time starting the
        // patience again; every poll may be followed by one read.
        Check(bridge.exchanges() - before <= 2L * (patience + 2) * 256, "receive did not end");
        if (result == 1) {
          Check(got == static_cast<std::uint32_t>(count), "delivered, but got is not count");
          Check(model.size() >= static_cast<std::size_t>(count), "delivered bytes never read");
          for (int i = 0; i < count; ++i) {
            Check(out[i] == model.front(), "delivered bytes out of order");
            model.pop_front();
          }
          Check(out[count] == 0xA5, "delivered beyond count");
        } else {
          Check(result == 0, "result neither 0 nor 1");
          Check(!abort || bridge.exchanges() == before, "aborted, yet exchanged");
          Check(got == kUntouched || got <= 255u + HID_RING_SIZE, "got out of range");
        }
        CheckRing();
      }
    }
  }
  return 0;
}
