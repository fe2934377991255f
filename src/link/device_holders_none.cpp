// Systems that do not tell one process which others have a device open.
#include "link/link_report.h"

namespace kaviro {

std::vector<DeviceHolder> DeviceHolders(const std::string&) { return {}; }

}  // namespace kaviro
