#include <string>

#include "commands/commands.h"
#include "report/output.h"

namespace kaviro::cli {

int UsageError(const std::string& command, const std::string& problem) {
  const std::string who = command.empty() ? "kaviro-cli" : "kaviro-cli " + command;
  PrintLine(stderr, who + ": " + problem);
  PrintLine(stderr, "see " + who + " --help");
  return kExitUntouched;
}

}  // namespace kaviro::cli
