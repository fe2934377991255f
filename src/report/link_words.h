// The link's account of a failure ("cannot open '/dev/ttyUSB0': Permission
// denied") in both languages: the operation in the user's language, the
// device as it is named, the system's own words as the system said them.
#pragma once

#include "job/texts.h"
#include "link/link_report.h"

namespace kaviro::cli {

// Empty twins when the report holds no failure.
Message LinkWords(const LinkReport& report);

}  // namespace kaviro::cli
