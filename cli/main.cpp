// kaviro-cli: writes firmware to the robot from a terminal or a script.
#include <cstdio>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "commands/usage.h"
#include "commands/usage_texts.h"
#include "console/console.h"
#include "kaviro_version.h"
#include "report/output.h"

int main(int argc, char** argv) {
  using namespace kaviro::cli;
  KeepRunningWithoutOutput();
  std::vector<std::string> args = Utf8Arguments(argc, argv);
  // Drops argv[0], the program's own name, so that only the user's arguments remain.
  if (!args.empty()) args.erase(args.begin());
  // With no arguments at all, help goes to stderr and the exit status is kExitUntouched, not
  // kExitOk, so a script notices.
  if (args.empty()) {
    Print(stderr, HelpText("", SystemLanguage()));
    return kExitUntouched;
  }
  Arguments parsed;
  kaviro::Message problem;
  std::string command;
  if (!ParseArguments(args, &parsed, &problem, &command)) {
    // A --lang parsed before the error is still honoured; otherwise the system language is used.
    return UsageError(command, problem, parsed.language.value_or(SystemLanguage()));
  }
  const Language language = parsed.language.value_or(SystemLanguage());
  // --version is tested before --help, so giving both prints only the version.
  if (parsed.version) {
    PrintLine(stdout, std::string("kaviro-cli ") + KAVIRO_VERSION);
    return kExitOk;
  }
  if (parsed.help) {
    Print(stdout, HelpText(command, language));
    return kExitOk;
  }
  switch (parsed.command) {
    case Command::kWrite:
      return WriteCommand(parsed, language);
    case Command::kCheck:
      return CheckCommand(parsed, language);
    case Command::kPorts:
      return PortsCommand(parsed, language);
    case Command::kImage:
      return ImageCommand(parsed, language);
    case Command::kNone:
      break;
  }
  // Reached for kNone, or for any value that leaves the switch, as a usage error without a command
  // name.
  return UsageError("", Say(texts::kNoCommand), language);
}
