/*
 * Lists what a write could use: the serial ports, the robot's USB HID bridges, and where each of
 * the two kernel files was found. Everything is gathered once at the start, and the same results
 * feed either JSON lines, one object per item, or text for people. Describe builds a one-line
 * summary of a port or bridge from the fields that are known; preflight's automatic port choice
 * prints with it too. Both paths return kExitOk.
 */
#include <cstdio>
#include <filesystem>

#include "commands/commands.h"
#include "console/console.h"
#include "console/kernel_files.h"
#include "console/ports.h"
#include "flash/flash.h"
#include "link/hid.h"
#include "report/json_line.h"
#include "report/output.h"
#include "report/texts.h"

namespace kaviro::cli {

namespace {

// An empty string means unknown, so the key is left out instead of being written as "".
void AddIfKnown(Json* object, const char* key, const std::string& value) {
  if (!value.empty()) (*object)[key] = value;
}

}  // namespace

std::string Describe(const SerialPortInfo& port, Language language) {
  // Only Japanese gets the Japanese labels; every other language gets the English ones.
  const bool ja = language == Language::kJapanese;
  std::string text = port.name;
  if (!port.systemName.empty()) text += "  " + port.systemName;
  // The product id is appended only when a vendor id is known. For example, vendor "abcd" and
  // product "1234" add "  USB abcd:1234".
  if (!port.vendorId.empty()) text += "  USB " + port.vendorId + ":" + port.productId;
  if (!port.driver.empty()) text += (ja ? "  ドライバ " : "  driver ") + port.driver;
  if (!port.serialNumber.empty())
    text += (ja ? "  シリアル番号 " : "  serial ") + port.serialNumber;
  // For example, manufacturer "M" and product "P" add "M P" in quotes. With no manufacturer only
  // "P" is added, with no leading space.
  if (!port.manufacturer.empty() || !port.product.empty()) {
    text +=
        "  \"" + port.manufacturer + (port.manufacturer.empty() ? "" : " ") + port.product + "\"";
  }
  return text;
}

std::string Describe(const HidBridgeInfo& bridge, Language language) {
  std::string text = bridge.path;
  if (!bridge.serialNumber.empty()) {
    text +=
        (language == Language::kJapanese ? "  シリアル番号 " : "  serial ") + bridge.serialNumber;
  }
  if (!bridge.manufacturer.empty() || !bridge.product.empty()) {
    text += "  \"" + bridge.manufacturer + (bridge.manufacturer.empty() ? "" : " ") +
            bridge.product + "\"";
  }
  return text;
}

int PortsCommand(const Arguments& args, Language language) {
  const std::vector<SerialPortInfo> ports = ListSerialPorts();
  const std::vector<HidBridgeInfo> bridges = ListRobotHids();
  // Both kernel files are searched whatever --hid says, so the listing covers each one. Index 0 is
  // serial and index 1 is HID, matching kernelNames.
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
    // The 2 is the number of entries in kernels and kernelNames.
    for (int i = 0; i < 2; ++i) {
      Json object = {{"kind", "kernel"}, {"file", kernelNames[i]}};
      // A kernel that was not found has an empty path, so its event carries no path key.
      AddIfKnown(&object, "path", PathToUtf8(kernels[i].file));
      PrintLine(stdout, JsonLine(object));
    }
    // Only the folders tried by the serial search are listed, and they stand for both files.
    for (const std::filesystem::path& folder : kernels[0].tried) {
      PrintLine(stdout, JsonLine({{"kind", "kernel-folder"}, {"path", PathToUtf8(folder)}}));
    }
    return kExitOk;
  }
  const auto say = [language](const Message& text) {
    PrintLine(stdout, InLanguage(text, language));
  };
  say(Say(texts::kPortsSerial));
  if (ports.empty()) say(Say(texts::kPortsNone));
  for (const SerialPortInfo& port : ports) {
    // "* " marks the USB-serial devices, which are the ones --port auto chooses among.
    PrintLine(stdout, std::string(port.usbSerial ? "* " : "  ") + Describe(port, language));
  }
  say(Say(texts::kPortsBridges, unsigned{ROBOT_VENDOR_ID}, unsigned{ROBOT_PRODUCT_ID}));
  if (bridges.empty()) say(Say(texts::kPortsNone));
  for (const HidBridgeInfo& bridge : bridges) PrintLine(stdout, "  " + Describe(bridge, language));
  say(Say(texts::kPortsKernels));
  // Only the first missing file gets a copy command. Its target is the first shared kernel folder,
  // or "." when there is none.
  const char* missing = nullptr;  // the first file not found
  for (int i = 0; i < 2; ++i) {
    if (kernels[i].file.empty()) {
      if (!missing) missing = kernelNames[i];
      say(Say(texts::kPortsKernelMissing, kernelNames[i]));
    } else {
      PrintLine(stdout, std::string("  ") + kernelNames[i] + ": " + PathToUtf8(kernels[i].file));
    }
  }
  // Every folder looked in, so that a missing file can be put where it is found.
  say(Say(texts::kPortsFolders));
  for (const std::filesystem::path& folder : kernels[0].tried) {
    PrintLine(stdout, "  " + PathToUtf8(folder));
  }
  if (missing) {
    const std::vector<std::filesystem::path> shared = SharedKernelFolders();
    const std::string target = shared.empty() ? "." : PathToUtf8(shared.front());
    say(Say(texts::kKernelPlace, CopyIntoFolderCommand(target, missing).c_str()));
  }
  return kExitOk;
}

}  // namespace kaviro::cli
