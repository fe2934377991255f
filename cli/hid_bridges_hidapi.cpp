// The robot's bridges as hidapi enumerates them, with the IDs the HID link
// opens.
#include <hidapi.h>

#include "link/hid.h"
#include "ports.h"

namespace kaviro::cli {

namespace {

// hidapi's strings are wchar_t: UTF-32 here.
std::string Utf8(const wchar_t* wide) {
  std::string out;
  // Encodes each code point as UTF-8 by its range: one byte below 0x80, two below 0x800, three
  // below 0x10000, four up to 0x10FFFF; larger values add nothing.
  for (; wide && *wide; ++wide) {
    const auto c = static_cast<std::uint32_t>(*wide);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // e.g. U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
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

std::vector<HidBridgeInfo> ListHidBridges() {
  std::vector<HidBridgeInfo> bridges;
  hid_device_info* list = hid_enumerate(ROBOT_VENDOR_ID, ROBOT_PRODUCT_ID);
  for (hid_device_info* info = list; info; info = info->next) {
    // The vendor and product IDs are checked again on each entry, so only the robot's bridges are
    // kept.
    if (info->vendor_id != ROBOT_VENDOR_ID || info->product_id != ROBOT_PRODUCT_ID) continue;
    // A missing path becomes an empty ID.
    bridges.push_back({info->path ? info->path : "", Utf8(info->serial_number),
                       Utf8(info->product_string), Utf8(info->manufacturer_string)});
  }
  // The enumeration is freed only after every entry has been read into bridges.
  hid_free_enumeration(list);
  return bridges;
}

}  // namespace kaviro::cli
