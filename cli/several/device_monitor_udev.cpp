// Linux: udev's monitor says when a tty or hidraw device came or went, once
// its rules have run (the node's group and mode are set by then); a rescan
// of sysfs at intervals catches what no event announces: systems without
// udevd, and the faked sysfs of the tests (KAVIRO_SYSFS_ROOT).
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>

#include "console/console.h"
#include "several/device_monitor.h"

namespace kaviro::cli {

namespace {

// Owners of libudev's reference-counted objects.
struct UdevUnref {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
using Udev = std::unique_ptr<udev, UdevUnref>;
using UdevMonitor = std::unique_ptr<udev_monitor, UdevUnref>;
using UdevDevice = std::unique_ptr<udev_device, UdevUnref>;

class UdevDeviceMonitor final : public DeviceMonitor {
 public:
  explicit UdevDeviceMonitor(bool hid)
      : hid_(hid), faked_(!Environment("KAVIRO_SYSFS_ROOT").empty()) {
    if (faked_) return;  // udev knows nothing of a faked tree
    udev_.reset(udev_new());
    if (!udev_) return;
    monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), "udev"));
    if (!monitor_ ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), hid ? "hidraw" : "tty",
                                                        nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor_.get()) < 0) {
      monitor_.reset();  // no events: the rescan alone finds robots
    }
  }

  std::vector<PluggedDevice> Scan() override {
    std::vector<PluggedDevice> devices = ScanDevices(hid_);
    if (!udev_) return devices;
    // While udevd runs, a device it has not yet set up may still have the
    // wrong group or mode, and one that went again between the scan and
    // here (a bridge that enumerates twice as it is plugged in) has no place
    // on the bus to be known by: taken that way, a robot plugged back would
    // count as another robot. Either is taken at the next look, or at its
    // event.
    const bool udevRuns = access("/run/udev/control", F_OK) == 0;
    std::vector<PluggedDevice> ready;
    for (PluggedDevice& device : devices) {
      const std::string name = std::filesystem::path(device.port).filename().string();
      UdevDevice found(udev_device_new_from_subsystem_sysname(udev_.get(), hid_ ? "hidraw" : "tty",
                                                              name.c_str()));
      if (udevRuns && (!found || !udev_device_get_is_initialized(found.get()))) continue;
      if (found && hid_ && device.location.empty()) {
        // Not owned: a parent lives as long as its child.
        udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(found.get(), "usb", "usb_device");
        if (usb && udev_device_get_sysname(usb)) device.location = udev_device_get_sysname(usb);
      }
      ready.push_back(std::move(device));
    }
    return ready;
  }

  bool Wait(int timeoutMs, std::vector<std::string>* gone) override {
    if (!monitor_) {
      poll(nullptr, 0, timeoutMs);
      return false;
    }
    pollfd watched{udev_monitor_get_fd(monitor_.get()), POLLIN, 0};
    if (poll(&watched, 1, timeoutMs) <= 0) return false;
    bool any = false;
    while (UdevDevice event{udev_monitor_receive_device(monitor_.get())}) {
      any = true;
      const char* action = udev_device_get_action(event.get());
      const char* node = udev_device_get_devnode(event.get());
      if (action && node && std::string(action) == "remove") gone->push_back(node);
    }
    return any;
  }

  // With events, the rescan is only the safety net.
  int RescanMs() const override { return monitor_ ? 1000 : 250; }

 private:
  const bool hid_;
  const bool faked_;
  Udev udev_;
  UdevMonitor monitor_;
};

}  // namespace

std::unique_ptr<DeviceMonitor> OpenDeviceMonitor(bool hid) {
  return std::make_unique<UdevDeviceMonitor>(hid);
}

}  // namespace kaviro::cli
