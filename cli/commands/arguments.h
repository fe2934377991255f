// kaviro-cli's command line read into options: `--opt value` and
// `--opt=value`, short options, --lang and --json before or after the
// command. Usage errors come back as one line that names what is wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job/texts.h"
#include "report/language.h"

namespace kaviro::cli {

enum class Command { kNone, kWrite, kCheck, kPorts, kImage };

struct Arguments {
  Command command = Command::kNone;
  bool help = false;                 // -h/--help: of the command, or the overview
  bool version = false;              // -V/--version
  std::optional<Language> language;  // --lang
  bool json = false;
  // write, check
  std::vector<std::string> ports;  // --port/-p, in order; "auto" stays as given
  bool hid = false;
  std::string kernelDir;
  // write, image
  std::string file;
  std::optional<std::uint32_t> flashSize;
  bool ignoreChecksums = false;  // --ignore-checksums: a wrong checksum is no damage
  // write
  bool quiet = false;
  bool verbose = false;
  std::string bridge;     // --bridge: the one USB HID bridge at this path
  std::string traceFile;  // --trace: every byte of one write, for a bug report
  // write --watch: every robot written as it is plugged in
  bool watch = false;
  int count = 0;        // --count: stop after this many written (0: no limit)
  std::string logFile;  // --log: a line per robot appended
  // image
  std::string output;  // -o
};

// Reads args (without the program's name). False for a usage error, with
// *problem the one line that says what is wrong and *command the command it
// concerns ("" for none), for a hint to its --help; parsed->language is then
// set if --lang named one. The port, when none is named otherwise, comes
// from KAVIRO_PORT.
bool ParseArguments(const std::vector<std::string>& args, Arguments* parsed, Message* problem,
                    std::string* command);

// The command names, and the closest to a misspelt one ("" when none is near).
const std::vector<std::string>& CommandNames();
std::string Closest(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace kaviro::cli
