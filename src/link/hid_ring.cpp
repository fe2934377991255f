// The portable half of the HID link: report exchanges with a time limit,
// the receive ring, and the choice between the system's device discovery
// and a replacement.
#include <algorithm>
#include <chrono>
#include <utility>

#include "link/hid.h"
#include "link/link_report.h"
#include "link/link_session.h"

namespace kaviro {

// The dialog's ring; a write with a session of its own uses that one's.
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
  HidRingState& ring = CurrentLinkSession().Ring();
  const int n = AnnouncedCount(input);
  if (n > HID_REPORT_DATA_MAX || ring.count + n > HID_RING_SIZE) return false;
  for (int i = 0; i < n; ++i) {
    ring.bytes[ring.writeIndex] = input[3 + i];
    ring.writeIndex = (ring.writeIndex + 1) % HID_RING_SIZE;
  }
  ring.count += n;
  return true;
}

void TakeFromRing(std::uint8_t* out, int count) {
  HidRingState& ring = CurrentLinkSession().Ring();
  for (int i = 0; i < count; ++i) {
    out[i] = ring.bytes[ring.readIndex];
    ring.readIndex = (ring.readIndex + 1) % HID_RING_SIZE;
  }
  ring.count -= count;
}

}  // namespace

void SetHidDeviceFinder(std::function<HidHandle()> finder) { DeviceFinder() = std::move(finder); }

int FindRobotHid(HidHandle* handle) {
  const auto& finder = DeviceFinder();
  *handle = finder ? finder() : OpenSystemRobotHid();
  if (!*handle && LastLinkReport().fault == LinkFault::kNone) {
    LinkReport failure;
    failure.fault = LinkFault::kNotFound;
    failure.operation = LinkOperation::kFindBridge;
    NoteLinkFailure(std::move(failure));
  }
  return *handle ? 1 : 0;
}

int ExchangeReport(HidDevice* handle, const BridgeReport& output, BridgeReport& input) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(HID_EXCHANGE_TIMEOUT_MS);
  LinkTrace* trace = CurrentLinkSession().Trace();
  NoteLinkSend();
  if (!handle->WriteReport(output, HID_EXCHANGE_TIMEOUT_MS)) {
    if (trace) trace->Note("report write failed: " + LastLinkReport().Describe());
    return 0;
  }
  if (trace) trace->Bytes(LinkTrace::Direction::kSent, 0, output);
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A write that used up the time still leaves the read a moment, so a slow
  // write alone does not fail an answering bridge.
  const int readMs = static_cast<int>(std::max<long long>(left, 1));
  if (!handle->ReadReport(input, readMs)) {
    if (trace) trace->Note("report read failed: " + LastLinkReport().Describe());
    return 0;
  }
  if (trace) trace->Bytes(LinkTrace::Direction::kReceived, 0, input);
  // A read reply that brings nothing is the H8's silence, not the bridge's.
  NoteLinkOutcome(output[1] == HID_CMD_READ && AnnouncedCount(input) == 0 ? LinkOutcome::kSilent
                                                                          : LinkOutcome::kAnswered);
  return 1;
}

int HidReceive(std::uint32_t* got, HidDevice* handle, std::uint8_t* out, int count, int patience) {
  LinkSession& session = CurrentLinkSession();
  const HidRingState& ring = session.Ring();
  BridgeReport output{};
  BridgeReport input{};
  int highest = 0;
  int stale = 0;
  for (;;) {
    if (session.AbortRequested()) {
      *got = static_cast<std::uint32_t>(ring.count);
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
    if (avail + ring.count >= count) {
      output[1] = HID_CMD_READ;
      if (!ExchangeReport(handle, output, input)) return 0;
      const int brought = AnnouncedCount(input);
      if (!StoreInRing(input)) return 0;
      if (ring.count >= count) {
        *got = static_cast<std::uint32_t>(count);
        TakeFromRing(out, count);
        return 1;
      }
      // The bridge brought less than it announced: keep polling within the
      // same patience.
      avail = std::max(avail - brought, 0);
    }
    if (stale > patience) {
      *got = static_cast<std::uint32_t>(avail + ring.count);
      NoteLinkOutcome(LinkOutcome::kSilent);
      return 0;
    }
    ++stale;
  }
}

void ResetHidRing() {
  HidRingState& ring = CurrentLinkSession().Ring();
  ring.count = 0;
  ring.readIndex = 0;
  ring.writeIndex = 0;
}

}  // namespace kaviro
