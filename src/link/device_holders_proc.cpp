// Who has a device open, from /proc/PID/fd: the same character device
// (st_rdev) open in another process.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "link/link_report.h"

namespace kaviro {

std::vector<DeviceHolder> DeviceHolders(const std::string& path) {
  namespace fs = std::filesystem;
  std::vector<DeviceHolder> holders;
  struct stat device {};
  if (stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return holders;
  const long self = static_cast<long>(getpid());
  std::error_code error;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    char* end = nullptr;
    const long pid = std::strtol(name.c_str(), &end, 10);
    if (name.empty() || *end != '\0' || pid == self) continue;
    std::error_code denied;  // another user's process: not ours to see
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", denied)) {
      struct stat open {};
      if (stat(fd.path().c_str(), &open) != 0 || !S_ISCHR(open.st_mode) ||
          open.st_rdev != device.st_rdev) {
        continue;
      }
      std::string program;
      std::getline(std::ifstream(process.path() / "comm"), program);
      holders.push_back({pid, program});
      break;
    }
  }
  std::sort(holders.begin(), holders.end(),
            [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
  return holders;
}

}  // namespace kaviro
