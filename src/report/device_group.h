// Who may open a device: the advice for a port the system refused.
#pragma once

#include <optional>
#include <string>

namespace kaviro::cli {

// The group that owns the device at path (Linux: dialout for serial ports),
// when its members may read and write it. Empty when no group would help
// (root's group, or a group without both rights); nothing where the system
// cannot tell (no groups on Windows or a web page, or no such device).
// One file per platform.
std::optional<std::string> DeviceGroup(const std::string& path);

}  // namespace kaviro::cli
