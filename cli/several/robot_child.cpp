/*
 * Builds the argument list for a child write process, passing on every choice the parent already
 * settled so that each child writes alike.
 */
#include "several/robot_child.h"

#include <cstdio>

namespace kaviro::cli {

std::vector<std::string> ChildWriteArguments(const WriteSetup& setup, const std::string& file,
                                             const std::string& port, bool hid) {
  char flashSize[16];
  // Hex with a 0x prefix, e.g. 0x400000 for 4194304 bytes; sixteen chars hold any 32-bit value.
  std::snprintf(flashSize, sizeof flashSize, "0x%X", static_cast<unsigned>(setup.flashSize));
  // --bridge names a HID path and --port a serial port; the same port string follows either way.
  std::vector<std::string> args = {"write",
                                   file,
                                   hid ? "--bridge" : "--port",
                                   port,
                                   "--json",
                                   "--lang",
                                   LanguageName(setup.language),
                                   "--kernel-dir",
                                   setup.kernelDir,
                                   "--flash-size",
                                   flashSize};
  // The parent accepted the file with it; the child reads the file again.
  if (setup.args && setup.args->ignoreChecksums) args.emplace_back("--ignore-checksums");
  return args;
}

}  // namespace kaviro::cli
