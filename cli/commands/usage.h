// The help texts of kaviro-cli and its commands.
#pragma once

#include <string>

#include "report/language.h"

namespace kaviro::cli {

// The overview for "" and the command's own text otherwise, in language.
const char* HelpText(const std::string& command, Language language);

}  // namespace kaviro::cli
