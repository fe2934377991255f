#include <grp.h>
#include <sys/stat.h>

#include "report/device_group.h"

namespace kaviro::cli {

std::string DeviceGroup(const std::string& path) {
  struct stat device {};
  if (stat(path.c_str(), &device) != 0) return {};
  const group* owner = getgrgid(device.st_gid);
  return owner && owner->gr_name ? owner->gr_name : "";
}

}  // namespace kaviro::cli
