// kaviro-hid-probe: what hidapi's hid_enumerate says of every device with the
// robot's IDs, one JSON object per line, for the VM stage's checks (kaviro-cli
// shows neither the bus type nor the interface number).
#include <hidapi.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace {

std::string Narrow(const wchar_t* wide) {
  std::string out;
  for (; wide && *wide; ++wide) out += *wide < 0x80 ? static_cast<char>(*wide) : '?';
  return out;
}

}  // namespace

int main() {
  if (hid_init() != 0) return 1;
  hid_device_info* list = hid_enumerate(0x1962, 0x2010);
  for (const hid_device_info* info = list; info; info = info->next) {
    const nlohmann::json line = {
        {"path", info->path ? info->path : ""},
        {"vendorId", info->vendor_id},
        {"productId", info->product_id},
        {"busType", static_cast<int>(info->bus_type)},
        {"interface", info->interface_number},
        {"manufacturer", Narrow(info->manufacturer_string)},
        {"product", Narrow(info->product_string)},
        {"serialNumber", Narrow(info->serial_number)},
    };
    std::printf("%s\n", line.dump().c_str());
  }
  hid_free_enumeration(list);
  hid_exit();
  return 0;
}
