// The help texts of kaviro-cli and its commands.
#pragma once

#include <string>

namespace kaviro::cli {

// The overview for "" and the command's own text otherwise.
const char* HelpText(const std::string& command);

}  // namespace kaviro::cli
