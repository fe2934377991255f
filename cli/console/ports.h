// What a write could use: the system's serial ports with what is known of
// them, and the robot's USB HID bridges.
#pragma once

#include <string>
#include <vector>

#include "link/hid.h"
#include "report/language.h"

namespace kaviro::cli {

struct SerialPortInfo {
  std::string name;  // what --port takes: /dev/ttyUSB0, COM5
  // A USB-serial device, as the robot's is: --port auto chooses among these.
  bool usbSerial = false;
  std::string driver;                 // Linux: the kernel driver
  std::string vendorId, productId;    // Linux: four hex digits each, for USB devices
  std::string serialNumber, product;  // Linux: the USB device's strings
  std::string manufacturer;
  std::string location;    // Linux: the USB device's place on the bus (1-1.3)
  std::string systemName;  // Windows: the entry of the serial-port map (\Device\USBSER000)
};

// Every serial port, in the system's order (Linux: natural order of names).
// On Linux read from sysfs; KAVIRO_SYSFS_ROOT and KAVIRO_DEV_ROOT, used by
// tests only, stand in for /sys and /dev. On Windows the serial-port map
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, every value.
std::vector<SerialPortInfo> ListSerialPorts();

// The ports that --port auto chooses among: on Linux ttyUSB* and ttyACM*;
// on Windows the USB-serial entries of the map (\Device\USBSER...), which
// FindUsbSerialPort reads too.
std::vector<SerialPortInfo> UsbSerialCandidates();

using HidBridgeInfo = RobotHidInfo;

// One line about a port or a bridge, for people.
std::string Describe(const SerialPortInfo& port, Language language = Language::kEnglish);
std::string Describe(const HidBridgeInfo& bridge, Language language = Language::kEnglish);

}  // namespace kaviro::cli
