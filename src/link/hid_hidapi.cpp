// Finding and talking to the bridge through hidapi (hidraw on Linux).
#include <hidapi.h>

#include "link/hid.h"

namespace kaviro {

namespace {

class HidapiDevice final : public HidDevice {
 public:
  explicit HidapiDevice(hid_device* device) : device_(device) {}
  ~HidapiDevice() override { hid_close(device_); }

  // hidapi offers no time limit for a write: hidraw hands the report to the
  // USB layer, which bounds the transfer on its own.
  bool WriteReport(const BridgeReport& report, int /*timeoutMs*/) override {
    return hid_write(device_, report.data(), report.size()) == static_cast<int>(report.size());
  }

  // The bridge uses no numbered reports, so hidapi delivers its 64 bytes
  // without the report ID; put them where the Windows layout has them.
  bool ReadReport(BridgeReport& report, int timeoutMs) override {
    report.fill(0);
    const int n = hid_read_timeout(device_, report.data() + 1, report.size() - 1, timeoutMs);
    return n > 0;
  }

 private:
  hid_device* device_;
};

// hidapi's strings are wchar_t: UTF-32 here.
std::string Utf8(const wchar_t* wide) {
  std::string out;
  for (; wide && *wide; ++wide) {
    const auto c = static_cast<std::uint32_t>(*wide);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::vector<RobotHidInfo> ListRobotHids() {
  std::vector<RobotHidInfo> bridges;
  hid_device_info* list = hid_enumerate(ROBOT_VENDOR_ID, ROBOT_PRODUCT_ID);
  for (hid_device_info* info = list; info; info = info->next) {
    if (info->vendor_id != ROBOT_VENDOR_ID || info->product_id != ROBOT_PRODUCT_ID) continue;
    bridges.push_back({info->path ? info->path : "", Utf8(info->serial_number),
                       Utf8(info->product_string), Utf8(info->manufacturer_string)});
  }
  hid_free_enumeration(list);
  return bridges;
}

HidHandle OpenSystemRobotHid() {
  hid_device_info* list = hid_enumerate(ROBOT_VENDOR_ID, ROBOT_PRODUCT_ID);
  hid_device* device = nullptr;
  // The first match that opens wins, as on Windows; later ones are never opened.
  for (hid_device_info* info = list; info && !device; info = info->next) {
    if (info->vendor_id == ROBOT_VENDOR_ID && info->product_id == ROBOT_PRODUCT_ID) {
      device = hid_open_path(info->path);
    }
  }
  hid_free_enumeration(list);
  if (!device) return nullptr;
  return std::make_unique<HidapiDevice>(device);
}

}  // namespace kaviro
