// The USB HID bridge link: finding the robot's bridge, 65-byte report
// exchanges, and the polled receive ring through which bytes from the H8
// are collected.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "job/job.h"

namespace kaviro {

inline constexpr std::uint16_t ROBOT_VENDOR_ID = 0x1962;
inline constexpr std::uint16_t ROBOT_PRODUCT_ID = 0x2010;

inline constexpr int HID_REPORT_SIZE = 65;  // report ID 0, then the bridge's 64 bytes
inline constexpr int HID_REPORT_DATA_MAX = 62;
inline constexpr std::uint8_t HID_CMD_MODE = 'h';
inline constexpr std::uint8_t HID_CMD_SEND = 'w';
inline constexpr std::uint8_t HID_CMD_READ = 'r';
inline constexpr std::uint8_t HID_CMD_POLL = 'p';
inline constexpr std::uint8_t HID_CMD_HANDOVER = 's';
inline constexpr int HID_RING_SIZE = 1024;
inline constexpr int HID_PAUSE_MS = 16;               // after every poll
inline constexpr int HID_EXCHANGE_TIMEOUT_MS = 2000;  // a bridge that stops answering

using BridgeReport = std::array<std::uint8_t, HID_REPORT_SIZE>;

// An open bridge; closed once, by its destructor.
class HidDevice : public Device {
 public:
  // Writes one 65-byte output report within timeoutMs. False when it failed
  // or timed out.
  virtual bool WriteReport(const BridgeReport& report, int timeoutMs) = 0;
  // Reads one 65-byte input report within timeoutMs. False when it failed
  // or timed out.
  virtual bool ReadReport(BridgeReport& report, int timeoutMs) = 0;
};
using HidHandle = std::unique_ptr<HidDevice>;

// The process-wide receive ring: bytes from the H8 not yet handed out.
struct HidRingState {
  std::int32_t count = 0;
  std::int32_t readIndex = 0;
  std::int32_t writeIndex = 0;
  std::uint8_t bytes[HID_RING_SIZE] = {};
};
extern HidRingState HidRing;

// Opens the first bridge with the robot's vendor and product IDs. 1 with
// the open handle, or 0 with *handle empty.
int FindRobotHid(HidHandle* handle);

// What is known of one HID device with the robot's IDs, for listing.
struct RobotHidInfo {
  std::string path;  // the system's name for it
  std::string serialNumber, product, manufacturer;
};

// Every HID device with the robot's vendor and product IDs, in discovery
// order. None is opened for reports, so a bridge a write holds is listed too.
std::vector<RobotHidInfo> ListRobotHids();

// Replaces device discovery (tests, the simulator); an empty function
// restores the system's.
void SetHidDeviceFinder(std::function<HidHandle()> finder);

// The system's discovery, one per platform file: the first bridge opened,
// or null. With a path, only the bridge at that path (as ListRobotHids
// names it) is tried.
HidHandle OpenSystemRobotHid(const std::string& onlyPath = {});

// One output report written, then one input report read, together within
// HID_EXCHANGE_TIMEOUT_MS: 1, or 0 when either failed or the time ran out
// (no read follows a failed write).
int ExchangeReport(HidDevice* handle, const BridgeReport& output, BridgeReport& input);

// Polls the bridge until count (1..62) bytes from the H8 are at hand
// (patience: polls without growth), fetches them through the ring and puts
// count bytes at the start of out. 1 when delivered. 0 when an exchange
// failed or a read reply was impossible (more than 62 bytes, or more than
// the ring holds): *got untouched; 0 when the patience ran out or the write
// was aborted: *got = bytes available in the bridge and the ring.
int HidReceive(std::uint32_t* got, HidDevice* handle, std::uint8_t* out, int count, int patience);

// Empties the ring.
void ResetHidRing();

}  // namespace kaviro
