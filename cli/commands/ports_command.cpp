#include <cstdio>

#include "commands/commands.h"
#include "console/console.h"
#include "console/kernel_files.h"
#include "console/ports.h"
#include "flash/flash.h"
#include "link/hid.h"
#include "report/json_line.h"
#include "report/output.h"

namespace kaviro::cli {

namespace {

void AddIfKnown(Json* object, const char* key, const std::string& value) {
  if (!value.empty()) (*object)[key] = value;
}

}  // namespace

std::string Describe(const SerialPortInfo& port) {
  std::string text = port.name;
  if (!port.systemName.empty()) text += "  " + port.systemName;
  if (!port.vendorId.empty()) text += "  USB " + port.vendorId + ":" + port.productId;
  if (!port.driver.empty()) text += "  driver " + port.driver;
  if (!port.serialNumber.empty()) text += "  serial " + port.serialNumber;
  if (!port.manufacturer.empty() || !port.product.empty()) {
    text +=
        "  \"" + port.manufacturer + (port.manufacturer.empty() ? "" : " ") + port.product + "\"";
  }
  return text;
}

std::string Describe(const HidBridgeInfo& bridge) {
  std::string text = bridge.path;
  if (!bridge.serialNumber.empty()) text += "  serial " + bridge.serialNumber;
  if (!bridge.manufacturer.empty() || !bridge.product.empty()) {
    text += "  \"" + bridge.manufacturer + (bridge.manufacturer.empty() ? "" : " ") +
            bridge.product + "\"";
  }
  return text;
}

int PortsCommand(const Arguments& args, Language) {
  const std::vector<SerialPortInfo> ports = ListSerialPorts();
  const std::vector<HidBridgeInfo> bridges = ListRobotHids();
  const KernelSearch kernels[] = {FindKernelFile(args.kernelDir, SERIAL_KERNEL_FILE),
                                  FindKernelFile(args.kernelDir, HID_KERNEL_FILE)};
  const char* const kernelNames[] = {SERIAL_KERNEL_FILE, HID_KERNEL_FILE};
  if (args.json) {
    for (const SerialPortInfo& port : ports) {
      Json object = {
          {"kind", "serial"}, {"port", port.name}, {"usbSerial", port.usbSerial ? 1 : 0}};
      AddIfKnown(&object, "systemName", port.systemName);
      AddIfKnown(&object, "driver", port.driver);
      AddIfKnown(&object, "vendorId", port.vendorId);
      AddIfKnown(&object, "productId", port.productId);
      AddIfKnown(&object, "serialNumber", port.serialNumber);
      AddIfKnown(&object, "manufacturer", port.manufacturer);
      AddIfKnown(&object, "product", port.product);
      PrintLine(stdout, JsonLine(object));
    }
    for (const HidBridgeInfo& bridge : bridges) {
      Json object = {{"kind", "hid"}, {"path", bridge.path}};
      AddIfKnown(&object, "serialNumber", bridge.serialNumber);
      AddIfKnown(&object, "manufacturer", bridge.manufacturer);
      AddIfKnown(&object, "product", bridge.product);
      PrintLine(stdout, JsonLine(object));
    }
    for (int i = 0; i < 2; ++i) {
      Json object = {{"kind", "kernel"}, {"file", kernelNames[i]}};
      AddIfKnown(&object, "path", PathToUtf8(kernels[i].file));
      PrintLine(stdout, JsonLine(object));
    }
    return kExitOk;
  }
  PrintLine(stdout, "serial ports (--port PORT; * = USB-serial, what --port auto chooses among):");
  if (ports.empty()) PrintLine(stdout, "  none");
  for (const SerialPortInfo& port : ports) {
    PrintLine(stdout, std::string(port.usbSerial ? "* " : "  ") + Describe(port));
  }
  char heading[64];
  std::snprintf(heading, sizeof heading, "USB HID bridges %04x:%04x (--hid):", ROBOT_VENDOR_ID,
                ROBOT_PRODUCT_ID);
  PrintLine(stdout, heading);
  if (bridges.empty()) PrintLine(stdout, "  none");
  for (const HidBridgeInfo& bridge : bridges) PrintLine(stdout, "  " + Describe(bridge));
  PrintLine(stdout,
            "kernel files (they come with the robot; kaviro-cli write --help says where they go):");
  for (int i = 0; i < 2; ++i) {
    PrintLine(stdout, std::string("  ") + kernelNames[i] + ": " +
                          (kernels[i].file.empty() ? std::string("not found")
                                                   : PathToUtf8(kernels[i].file)));
  }
  return kExitOk;
}

}  // namespace kaviro::cli
