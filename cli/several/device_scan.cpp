#include "console/ports.h"
#include "several/device_monitor.h"

namespace kaviro::cli {

std::vector<PluggedDevice> ScanDevices(bool hid) {
  std::vector<PluggedDevice> devices;
  if (hid) {
    for (const HidBridgeInfo& bridge : ListRobotHids()) {
      devices.push_back({bridge.path, bridge.serialNumber, "", Describe(bridge), true});
    }
    return devices;
  }
  for (const SerialPortInfo& port : ListSerialPorts()) {
    // Linux knows the USB device's place on the bus; Windows names the
    // driver's device (\Device\USBSER000) instead.
    const std::string& location = port.location.empty() ? port.systemName : port.location;
    devices.push_back({port.name, port.serialNumber, location, Describe(port), port.usbSerial});
  }
  return devices;
}

}  // namespace kaviro::cli
