/*
 * Reports a command-line mistake on stderr as two lines, the problem and a pointer to help, and
 * returns kExitUntouched.
 */
#include <string>

#include "commands/commands.h"
#include "commands/usage_texts.h"
#include "report/output.h"

namespace kaviro::cli {

int UsageError(const std::string& command, const Message& problem, Language language) {
  // An empty command gives the program's name alone, e.g. "kaviro-cli: no command given".
  const std::string who = command.empty() ? "kaviro-cli" : "kaviro-cli " + command;
  PrintLine(stderr, who + ": " + InLanguage(problem, language));
  PrintLine(stderr, InLanguage(Say(texts::kSeeHelp, who.c_str()), language));
  return kExitUntouched;
}

}  // namespace kaviro::cli
