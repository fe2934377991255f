// How the watch learns what is plugged in: a look at the devices of the
// kind watched (serial ports or the robot's USB HID bridges), and a wait
// for the system to say that something came or went. On Linux udev says
// so (and a rescan catches what it does not); elsewhere the watch looks
// again at intervals.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "report/watch_tracker.h"

namespace kaviro::cli {

class DeviceMonitor {
 public:
  virtual ~DeviceMonitor() = default;
  // What is plugged in now: the robots, and on serial ports the other
  // devices too (marked as no robot), so that they can be reported.
  virtual std::vector<PluggedDevice> Scan() = 0;
  // Waits at most timeoutMs for the system to say that a device came or
  // went: true when it did, with the ports it said were removed in *gone.
  virtual bool Wait(int timeoutMs, std::vector<std::string>* gone) = 0;
  // How often to look again when the system says nothing.
  virtual int RescanMs() const = 0;
};

std::unique_ptr<DeviceMonitor> OpenDeviceMonitor(bool hid);

// The look itself, the same on every system: the serial ports (robots are
// those --port auto chooses among) or the USB HID bridges.
std::vector<PluggedDevice> ScanDevices(bool hid);

}  // namespace kaviro::cli
