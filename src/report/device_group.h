// Who may open a device: the advice for a port the system refused.
#pragma once

#include <string>

namespace kaviro::cli {

// The group that owns the device at path (Linux: dialout for serial ports),
// when its members may read and write it; empty where the system has no
// such thing, for root's group and for a group without both rights.
// One file per platform.
std::string DeviceGroup(const std::string& path);

}  // namespace kaviro::cli
