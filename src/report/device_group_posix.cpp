#include <grp.h>
#include <sys/stat.h>

#include "report/device_group.h"

namespace kaviro::cli {

std::optional<std::string> DeviceGroup(const std::string& path) {
  struct stat device {};
  if (stat(path.c_str(), &device) != 0) return std::nullopt;
  // Joining root's group would be unsafe, and joining one that may not both
  // read and write the device would not help.
  constexpr mode_t kReadWrite = S_IRGRP | S_IWGRP;
  if (device.st_gid == 0 || (device.st_mode & kReadWrite) != kReadWrite) return "";
  const group* owner = getgrgid(device.st_gid);
  if (!owner || !owner->gr_name) return std::nullopt;
  return std::string(owner->gr_name);
}

}  // namespace kaviro::cli
