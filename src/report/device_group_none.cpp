// Systems (Windows, a web page) where no group decides who may open a port.
#include "report/device_group.h"

namespace kaviro::cli {

std::string DeviceGroup(const std::string&) { return {}; }

}  // namespace kaviro::cli
