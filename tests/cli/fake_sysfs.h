// A sysfs tree as Linux lays it out, with the USB-serial adapters and other
// serial ports a test wants, found by kaviro-cli through KAVIRO_SYSFS_ROOT
// and KAVIRO_DEV_ROOT.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace kaviro::testing {

namespace fs = std::filesystem;

// A sysfs tree as Linux lays it out, with the devices a test wants.
class FakeSystem {
 public:
  explicit FakeSystem(const fs::path& root) : sys_(root / "sys"), dev_(root / "dev") {
    fs::create_directories(sys_ / "class/tty/tty0");  // a console: no device
    fs::create_directories(dev_);
  }
  // A USB-serial adapter: ttyUSB (usb-serial port below the interface) or
  // ttyACM (the interface itself). Its tty entry comes last, so a reader
  // never sees half of it (make its node first).
  void AddUsb(const std::string& name, const std::string& usbPath, const std::string& driver,
              const std::string& vendor, const std::string& product, const std::string& serial,
              const std::string& productName) {
    const fs::path usb = sys_ / "devices/pci0000:00/0000:00:14.0/usb1" / usbPath;
    const fs::path interface = usb / (usbPath + ":1.0");
    const bool acm = name.rfind("ttyACM", 0) == 0;
    const fs::path device = acm ? interface : interface / name;
    fs::create_directories(device);
    Put(usb / "idVendor", vendor);
    Put(usb / "idProduct", product);
    Put(usb / "serial", serial);
    Put(usb / "product", productName);
    Put(usb / "manufacturer", "Maker");
    Driver(device, acm ? "usb" : "usb-serial", driver);
    Tty(name, device);
  }
  // A UART behind the serial core's port layer, as kernels since 6.5 have it.
  void AddUart(const std::string& name, const std::string& parent, bool placeholder) {
    const fs::path hardware = sys_ / "devices" / parent;
    const fs::path port = hardware / (name + ":0") / (name + ":0.0");
    fs::create_directories(port);
    Driver(hardware, placeholder ? "platform" : "pnp", placeholder ? "serial8250" : "serial");
    Driver(port.parent_path(), "serial-base", "ctrl");
    Driver(port, "serial-base", "port");
    Tty(name, port);
  }
  // A USB device unplugged: its tree, its tty and (unless kept, for a
  // program that still has it open) its node go.
  void RemoveUsb(const std::string& name, const std::string& usbPath, bool keepNode = false) {
    fs::remove_all(sys_ / "class/tty" / name);
    fs::remove_all(sys_ / "devices/pci0000:00/0000:00:14.0/usb1" / usbPath);
    if (!keepNode) fs::remove(dev_ / name);
  }
  // A tty with a device that is no USB-serial adapter (a Bluetooth
  // serial link, say), whose node opens target.
  void AddOther(const std::string& name, const fs::path& target) {
    const fs::path device = sys_ / "devices/virtual/bluetooth/hci0" / name;
    fs::create_directories(device);
    Node(name, target);
    Tty(name, device);
  }
  // What /dev/NAME opens.
  void Node(const std::string& name, const fs::path& target) {
    fs::create_symlink(target, dev_ / name);
  }
  const fs::path& sys() const { return sys_; }
  const fs::path& dev() const { return dev_; }

 private:
  static void Put(const fs::path& file, const std::string& text) {
    std::ofstream(file) << text << "\n";
  }
  void Driver(const fs::path& device, const std::string& bus, const std::string& driver) {
    const fs::path target = sys_ / "bus" / bus / "drivers" / driver;
    fs::create_directories(target);
    fs::create_symlink(target, device / "driver");
  }
  void Tty(const std::string& name, const fs::path& device) {
    fs::create_directories(sys_ / "class/tty" / name);
    fs::create_symlink(device, sys_ / "class/tty" / name / "device");
  }
  fs::path sys_, dev_;
};

}  // namespace kaviro::testing
