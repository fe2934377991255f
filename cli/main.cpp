// kaviro-cli: writes firmware to the robot from a terminal or a script.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "console.h"
#include "kaviro_version.h"

namespace {

constexpr char kUsage[] =
    "usage: kaviro-cli COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  write FILE (--port PORT... | --port auto | --hid) [--kernel-dir DIR]\n"
    "        [--json] [--lang ja|en]\n"
    "                        write a .mot file into the robot's flash (or several)\n"
    "  ports [--json]        list the serial ports and USB HID bridges a write could use\n"
    "  image FILE [-o OUT]   load a .mot file and show (or save) its image\n"
    "\n"
    "kaviro-cli COMMAND --help shows the options of a command; --version the version.\n"
    "Exit status: 0 done, 1 the write failed, 2 usage or unreadable file, 130 aborted.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace kaviro::cli;
  std::vector<std::string> args = Utf8Arguments(argc, argv);
  if (args.size() < 2 || args[1] == "-h" || args[1] == "--help") {
    std::fputs(kUsage, args.size() < 2 ? stderr : stdout);
    return args.size() < 2 ? kExitUsage : kExitOk;
  }
  if (args[1] == "--version") {
    std::printf("kaviro-cli %s\n", KAVIRO_VERSION);
    return kExitOk;
  }
  const std::string command = args[1];
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  if (command == "image") return ImageCommand(rest);
  if (command == "write") return WriteCommand(rest);
  if (command == "ports") return PortsCommand(rest);
  std::fprintf(stderr, "kaviro-cli: unknown command '%s'\n%s", command.c_str(), kUsage);
  return kExitUsage;
}
