// Systems (Windows, a web page) where no group decides who may open a port.
#include "report/device_group.h"

namespace kaviro::cli {

std::optional<std::string> DeviceGroup(const std::string&) { return std::nullopt; }

}  // namespace kaviro::cli
