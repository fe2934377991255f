// Finding and talking to the bridge through hidapi (hidraw on Linux).
#include <errno.h>
#include <hidapi.h>
#include <string.h>

#include "link/hid.h"
#include "link/link_report.h"
#include "platform/wide_text.h"

namespace kaviro {

namespace {

// errno after a failed transfer: a bridge pulled out reads ENODEV or EIO.
LinkFault FaultInUse(int error) {
  return error == ENODEV || error == EIO || error == ENXIO || error == EPIPE || error == ESHUTDOWN
             ? LinkFault::kGone
             : LinkFault::kOther;
}

void NoteFailure(LinkFault fault, LinkOperation operation, const std::string& path, int error,
                 const std::string& hidapiText) {
  LinkReport failure;
  failure.fault = fault;
  failure.operation = operation;
  failure.device = path;
  failure.errorNumber = error;
  // hidapi's words where it has some, else the system's.
  failure.systemText = !hidapiText.empty() ? hidapiText : error != 0 ? strerror(error) : "";
  NoteLinkFailure(std::move(failure));
}

class HidapiDevice final : public HidDevice {
 public:
  HidapiDevice(hid_device* device, std::string path) : device_(device), path_(std::move(path)) {}
  ~HidapiDevice() override { hid_close(device_); }

  // hidapi offers no time limit for a write: hidraw hands the report to the
  // USB layer, which bounds the transfer on its own.
  bool WriteReport(const BridgeReport& report, int /*timeoutMs*/) override {
    errno = 0;
    if (hid_write(device_, report.data(), report.size()) == static_cast<int>(report.size())) {
      return true;
    }
    const int error = errno;
    NoteFailure(FaultInUse(error), LinkOperation::kWrite, path_, error,
                Utf8FromWide(hid_error(device_)));
    return false;
  }

  // The bridge uses no numbered reports, so hidapi delivers its 64 bytes
  // without the report ID; put them where the Windows layout has them.
  bool ReadReport(BridgeReport& report, int timeoutMs) override {
    report.fill(0);
    errno = 0;
    const int n = hid_read_timeout(device_, report.data() + 1, report.size() - 1, timeoutMs);
    if (n < 0) {
      // hidapi fails a read without errno only when poll finds the node hung
      // up or gone: the bridge was pulled out while the read waited.
      const int error = errno != 0 ? errno : ENODEV;
      NoteFailure(FaultInUse(error), LinkOperation::kRead, path_, error,
                  Utf8FromWide(hid_error(device_)));
    } else if (n == 0) {
      NoteLinkOutcome(LinkOutcome::kSilent);
    }
    return n > 0;
  }

 private:
  hid_device* device_;
  std::string path_;
};

}  // namespace

std::vector<RobotHidInfo> ListRobotHids() {
  std::vector<RobotHidInfo> bridges;
  hid_device_info* list = hid_enumerate(ROBOT_VENDOR_ID, ROBOT_PRODUCT_ID);
  for (hid_device_info* info = list; info; info = info->next) {
    if (info->vendor_id != ROBOT_VENDOR_ID || info->product_id != ROBOT_PRODUCT_ID) continue;
    bridges.push_back({info->path ? info->path : "", Utf8FromWide(info->serial_number),
                       Utf8FromWide(info->product_string),
                       Utf8FromWide(info->manufacturer_string)});
  }
  hid_free_enumeration(list);
  return bridges;
}

HidHandle OpenSystemRobotHid(const std::string& onlyPath) {
  hid_device_info* list = hid_enumerate(ROBOT_VENDOR_ID, ROBOT_PRODUCT_ID);
  hid_device* device = nullptr;
  std::string path;
  // The first match that opens wins, as on Windows; later ones are never opened.
  for (hid_device_info* info = list; info && !device; info = info->next) {
    if (info->vendor_id != ROBOT_VENDOR_ID || info->product_id != ROBOT_PRODUCT_ID) continue;
    if (!onlyPath.empty() && onlyPath != (info->path ? info->path : "")) continue;
    path = info->path ? info->path : "";
    errno = 0;
    device = hid_open_path(info->path);
    if (!device) {
      // Listed but not opened: most often no permission on the hidraw node.
      const int error = errno;
      const LinkFault fault = error == EACCES || error == EPERM ? LinkFault::kPermission
                              : error == EBUSY                  ? LinkFault::kBusy
                                                                : LinkFault::kOther;
      NoteFailure(fault, LinkOperation::kOpen, path, error, Utf8FromWide(hid_error(nullptr)));
    }
  }
  hid_free_enumeration(list);
  if (!device) return nullptr;
  ClearLinkFault(path);
  return std::make_unique<HidapiDevice>(device, path);
}

}  // namespace kaviro
