// The portable half of the HID link: report exchanges with a time limit,
// the receive ring, and the choice between the system's device discovery
// and a replacement.
#include <algorithm>
#include <chrono>
#include <utility>

#include "link/hid.h"
#include "link/link_report.h"

namespace kaviro {

HidRingState HidRing;

namespace {

std::function<HidHandle()>& DeviceFinder() {
  static std::function<HidHandle()> finder;
  return finder;
}

// Bytes the bridge announces in byte 2 of a reply.
int AnnouncedCount(const BridgeReport& input) { return input[2]; }

// Appends a read reply's data bytes to the ring; false, storing nothing,
// when the reply cannot be right.
bool StoreInRing(const BridgeReport& input) {
  const int n = AnnouncedCount(input);
  if (n > HID_REPORT_DATA_MAX || HidRing.count + n > HID_RING_SIZE) return false;
  for (int i = 0; i < n; ++i) {
    HidRing.bytes[HidRing.writeIndex] = input[3 + i];
    HidRing.writeIndex = (HidRing.writeIndex + 1) % HID_RING_SIZE;
  }
  HidRing.count += n;
  return true;
}

void TakeFromRing(std::uint8_t* out, int count) {
  for (int i = 0; i < count; ++i) {
    out[i] = HidRing.bytes[HidRing.readIndex];
    HidRing.readIndex = (HidRing.readIndex + 1) % HID_RING_SIZE;
  }
  HidRing.count -= count;
}

}  // namespace

void SetHidDeviceFinder(std::function<HidHandle()> finder) { DeviceFinder() = std::move(finder); }

int FindRobotHid(HidHandle* handle) {
  const auto& finder = DeviceFinder();
  *handle = finder ? finder() : OpenSystemRobotHid();
  if (!*handle && LastLinkReport().fault == LinkFault::kNone) {
    LinkReport failure;
    failure.fault = LinkFault::kNotFound;
    failure.operation = "no USB HID device 1962:2010 is connected";
    NoteLinkFailure(std::move(failure));
  }
  return *handle ? 1 : 0;
}

int ExchangeReport(HidDevice* handle, const BridgeReport& output, BridgeReport& input) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(HID_EXCHANGE_TIMEOUT_MS);
  if (!handle->WriteReport(output, HID_EXCHANGE_TIMEOUT_MS)) return 0;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A write that used up the time still leaves the read a moment, so a slow
  // write alone does not fail an answering bridge.
  const int readMs = static_cast<int>(std::max<long long>(left, 1));
  if (!handle->ReadReport(input, readMs)) return 0;
  // A read reply that brings nothing is the H8's silence, not the bridge's.
  NoteLinkOutcome(output[1] == HID_CMD_READ && AnnouncedCount(input) == 0 ? LinkOutcome::kSilent
                                                                          : LinkOutcome::kAnswered);
  return 1;
}

int HidReceive(std::uint32_t* got, HidDevice* handle, std::uint8_t* out, int count, int patience) {
  BridgeReport output{};
  BridgeReport input{};
  int highest = 0;
  int stale = 0;
  for (;;) {
    if (AbortRequested()) {
      *got = static_cast<std::uint32_t>(HidRing.count);
      return 0;
    }
    output[1] = HID_CMD_POLL;
    if (!ExchangeReport(handle, output, input)) return 0;
    PauseMs(HID_PAUSE_MS);
    int avail = AnnouncedCount(input);
    if (avail > highest) {
      highest = avail;
      stale = 0;
    }
    if (avail + HidRing.count >= count) {
      output[1] = HID_CMD_READ;
      if (!ExchangeReport(handle, output, input)) return 0;
      const int brought = AnnouncedCount(input);
      if (!StoreInRing(input)) return 0;
      if (HidRing.count >= count) {
        *got = static_cast<std::uint32_t>(count);
        TakeFromRing(out, count);
        return 1;
      }
      // The bridge brought less than it announced: keep polling within the
      // same patience.
      avail = std::max(avail - brought, 0);
    }
    if (stale > patience) {
      *got = static_cast<std::uint32_t>(avail + HidRing.count);
      NoteLinkOutcome(LinkOutcome::kSilent);
      return 0;
    }
    ++stale;
  }
}

void ResetHidRing() {
  HidRing.count = 0;
  HidRing.readIndex = 0;
  HidRing.writeIndex = 0;
}

}  // namespace kaviro
