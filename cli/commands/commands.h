// The commands of kaviro-cli, each taking the parsed command line.
#pragma once

#include <string>

#include "commands/arguments.h"
#include "commands/usage_texts.h"
#include "report/language.h"
#include "report/outcome.h"

namespace kaviro::cli {

int WriteCommand(const Arguments& args, Language language);
int CheckCommand(const Arguments& args, Language language);
int PortsCommand(const Arguments& args, Language language);
int ImageCommand(const Arguments& args, Language language);

// A usage error: the one line that says what is wrong and where to read
// more, on stderr, in language. Returns kExitUntouched.
int UsageError(const std::string& command, const Message& problem, Language language);

}  // namespace kaviro::cli
