// Who has a device open, from /proc/PID/fd: the same character device
// (st_rdev) open in another process; and who holds its lock, from
// /proc/locks, where a lock names the file by its filesystem's device
// (major:minor, in hex) and its inode.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "link/link_report.h"

namespace kaviro {

namespace {

std::string ProgramName(long pid) {
  std::string program;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), program);
  return program;
}

// The process that holds a lock on the file (a FLOCK or a POSIX lock), or 0.
// Lines read "1: FLOCK  ADVISORY  WRITE 5267 00:19:7 0 EOF"; a waiting
// lock ("1: -> FLOCK ...") holds nothing.
long LockHolder(const struct stat& file) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, where;
    long pid = 0;
    if (!(fields >> number >> kind) || kind == "->") continue;
    if (!(fields >> mode >> access >> pid >> where)) continue;
    unsigned deviceMajor = 0, deviceMinor = 0;
    unsigned long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%lu", &deviceMajor, &deviceMinor, &inode) != 3) continue;
    if (deviceMajor == major(file.st_dev) && deviceMinor == minor(file.st_dev) &&
        inode == file.st_ino && pid > 0) {
      return pid;
    }
  }
  return 0;
}

}  // namespace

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
      holders.push_back({pid, ProgramName(pid)});
      break;
    }
  }
  // The lock's holder, named even where its descriptors cannot be seen.
  const long locker = LockHolder(device);
  if (locker != 0 && locker != self) {
    const auto found =
        std::find_if(holders.begin(), holders.end(),
                     [&](const DeviceHolder& holder) { return holder.pid == locker; });
    if (found != holders.end()) {
      found->locks = true;
    } else if (const std::string program = ProgramName(locker); !program.empty()) {
      holders.push_back({locker, program, true});
    }
  }
  std::sort(holders.begin(), holders.end(), [](const DeviceHolder& a, const DeviceHolder& b) {
    return a.locks != b.locks ? a.locks : a.pid < b.pid;
  });
  return holders;
}

}  // namespace kaviro
