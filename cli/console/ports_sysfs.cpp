// Serial ports from sysfs: every /sys/class/tty entry with a device behind
// it, and what its driver and USB ancestors say.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "console/console.h"
#include "console/ports.h"

namespace kaviro::cli {

namespace fs = std::filesystem;

namespace {

fs::path RootOr(const char* variable, const char* otherwise) {
  const std::string value = Environment(variable);
  return value.empty() ? fs::path(otherwise) : fs::path(value);
}

std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// "ttyS2" before "ttyS10".
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      const std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei, j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i, ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

bool Inside(const fs::path& path, const fs::path& root) {
  const auto [end, ignored] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return end == root.end();
}

// Fills in the driver and the USB device's identity, looking from the tty's
// device up towards the sysfs root.
void Identify(const fs::path& device, const fs::path& root, SerialPortInfo* info) {
  std::error_code error;
  for (fs::path at = device; Inside(at, root) && at != root; at = at.parent_path()) {
    // The serial core's own layers (bus serial-base) stand between a tty
    // and the driver of its hardware.
    if (info->driver.empty() && fs::is_symlink(at / "driver", error)) {
      const fs::path driver = fs::read_symlink(at / "driver", error);
      if (driver.parent_path().parent_path().filename() != "serial-base") {
        info->driver = driver.filename().string();
      }
    }
    if (fs::exists(at / "idVendor", error)) {
      info->vendorId = FirstLine(at / "idVendor");
      info->productId = FirstLine(at / "idProduct");
      info->serialNumber = FirstLine(at / "serial");
      info->product = FirstLine(at / "product");
      info->manufacturer = FirstLine(at / "manufacturer");
      info->location = at.filename().string();
      return;
    }
    if (!at.has_parent_path() || at.parent_path() == at) return;
  }
}

std::vector<SerialPortInfo> Scan(bool usbSerialOnly) {
  const fs::path sysfs = RootOr("KAVIRO_SYSFS_ROOT", "/sys");
  const fs::path dev = RootOr("KAVIRO_DEV_ROOT", "/dev");
  std::error_code error;
  const fs::path root = fs::canonical(sysfs, error);
  std::vector<SerialPortInfo> ports;
  for (const fs::directory_entry& entry : fs::directory_iterator(sysfs / "class/tty", error)) {
    const std::string name = entry.path().filename().string();
    const bool usbSerial = name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0;
    if (usbSerialOnly && !usbSerial) continue;
    // Consoles and pseudo-terminals have no device behind them.
    const fs::path device = fs::canonical(entry.path() / "device", error);
    if (error) continue;
    // serial8250 keeps places for legacy ports that may not exist.
    if (std::find(device.begin(), device.end(), fs::path("serial8250")) != device.end()) continue;
    SerialPortInfo info;
    info.name = PathToUtf8(dev / name);
    info.usbSerial = usbSerial;
    Identify(device, root, &info);
    ports.push_back(std::move(info));
  }
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    return NaturalLess(a.name, b.name);
  });
  return ports;
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts() { return Scan(false); }

std::vector<SerialPortInfo> UsbSerialCandidates() { return Scan(true); }

}  // namespace kaviro::cli
