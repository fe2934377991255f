/*
 * Lists the serial ports and the robot's USB HID bridges, either as text or as one JSON object per
 * device. Describe turns a port or a bridge into one line built from whichever fields are known;
 * the auto-port check in preflight.cpp uses the same line. PortsCommand takes only --help and
 * --json, enumerates both kinds of device once, and prints the serial ports before the bridges.
 */
#include <cstdio>

#include "commands.h"
#include "json.h"
#include "link/hid.h"
#include "ports.h"

namespace kaviro::cli {

namespace {

// Printed to stdout for --help, and appended to the error message on stderr for an unexpected
// argument.
constexpr char kPortsUsage[] =
    "usage: kaviro-cli ports [--json]\n"
    "\n"
    "Lists what a write could use: the serial ports with what the system knows\n"
    "of them (driver, USB vendor:product, serial number, product name), marking\n"
    "the USB-serial devices that --port auto chooses among, and the robot's USB\n"
    "HID bridges (vendor 1962, product 2010) for --hid.\n"
    "\n"
    "  --json   one JSON object per line: {\"kind\":\"serial\",...} or {\"kind\":\"hid\",...}\n";

// Unknown fields are left out of the object rather than written as empty strings.
void AddIfKnown(JsonObject* object, const char* key, const std::string& value) {
  if (!value.empty()) object->Add(key, value);
}

}  // namespace

// Each known field follows after two spaces. The quoted name joins manufacturer and product with a
// space only when the manufacturer is known: product "X" alone gives "X" in quotes, not " X".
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

// Arguments are checked in order, so an unknown argument before --help returns kExitUsage, while
// --help before it prints the usage.
int PortsCommand(const std::vector<std::string>& args) {
  bool json = false;
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") {
      std::fputs(kPortsUsage, stdout);
      return kExitOk;
    } else if (arg == "--json") {
      json = true;
    } else {
      std::fprintf(stderr, "kaviro-cli ports: unexpected argument '%s'\n%s", arg.c_str(),
                   kPortsUsage);
      return kExitUsage;
    }
  }
  const std::vector<SerialPortInfo> ports = ListSerialPorts();
  const std::vector<HidBridgeInfo> bridges = ListRobotHids();
  if (json) {
    for (const SerialPortInfo& port : ports) {
      JsonObject object;
      // usbSerial is written as the number 1 or 0.
      object.Add("kind", "serial").Add("port", port.name).Add("usbSerial", port.usbSerial ? 1 : 0);
      AddIfKnown(&object, "systemName", port.systemName);
      AddIfKnown(&object, "driver", port.driver);
      AddIfKnown(&object, "vendorId", port.vendorId);
      AddIfKnown(&object, "productId", port.productId);
      AddIfKnown(&object, "serialNumber", port.serialNumber);
      AddIfKnown(&object, "manufacturer", port.manufacturer);
      AddIfKnown(&object, "product", port.product);
      std::printf("%s\n", object.Text().c_str());
    }
    for (const HidBridgeInfo& bridge : bridges) {
      JsonObject object;
      object.Add("kind", "hid").Add("path", bridge.path);
      AddIfKnown(&object, "serialNumber", bridge.serialNumber);
      AddIfKnown(&object, "manufacturer", bridge.manufacturer);
      AddIfKnown(&object, "product", bridge.product);
      std::printf("%s\n", object.Text().c_str());
    }
    return kExitOk;
  }
  std::printf("serial ports (--port PORT; * = USB-serial, what --port auto chooses among):\n");
  if (ports.empty()) std::printf("  none\n");
  for (const SerialPortInfo& port : ports) {
    std::printf("%s %s\n", port.usbSerial ? "*" : " ", Describe(port).c_str());
  }
  // The vendor and product IDs are printed as four hex digits each.
  std::printf("USB HID bridges %04x:%04x (--hid):\n", ROBOT_VENDOR_ID, ROBOT_PRODUCT_ID);
  if (bridges.empty()) std::printf("  none\n");
  for (const HidBridgeInfo& bridge : bridges) std::printf("  %s\n", Describe(bridge).c_str());
  return kExitOk;
}

}  // namespace kaviro::cli
