// Where the system is not asked for events (Windows, macOS): the
// serial-port map or the HID class is looked at again every half second,
// which finds a robot well before a person has let go of its cable.
#include <chrono>
#include <thread>

#include "several/device_monitor.h"

namespace kaviro::cli {

namespace {

class PollingMonitor final : public DeviceMonitor {
 public:
  explicit PollingMonitor(bool hid) : hid_(hid) {}
  std::vector<PluggedDevice> Scan() override { return ScanDevices(hid_); }
  bool Wait(int timeoutMs, std::vector<std::string>*) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
    return false;
  }
  int RescanMs() const override { return 500; }

 private:
  const bool hid_;
};

}  // namespace

std::unique_ptr<DeviceMonitor> OpenDeviceMonitor(bool hid) {
  return std::make_unique<PollingMonitor>(hid);
}

}  // namespace kaviro::cli
