// The commands of kaviro-cli, each taking the arguments after its name.
#pragma once

#include <string>
#include <vector>

namespace kaviro::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;  // usage error or unreadable file
inline constexpr int kExitAborted = 130;

int ImageCommand(const std::vector<std::string>& args);
int WriteCommand(const std::vector<std::string>& args);
int PortsCommand(const std::vector<std::string>& args);

}  // namespace kaviro::cli
