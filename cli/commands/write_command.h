// The write command: the checks before the robot is touched, then one
// write in this process, or one child process per robot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/arguments.h"
#include "report/image_plan.h"
#include "report/language.h"
#include "several/several_setup.h"

namespace kaviro::cli {

// What the checks settled, handed to every robot's write.
struct WriteSetup {
  const Arguments* args = nullptr;
  Language language = Language::kEnglish;
  std::vector<std::string> ports;  // resolved: no "auto"
  std::string kernelDir;           // the folder the kernel file was found in
  std::uint32_t flashSize = 0;
  std::int32_t firmwareLength = 0;
  ImagePlan plan;
};

// The writes to several robots and the watch (several/) get what they need
// of the setup and the arguments, and nothing of the commands.
inline SeveralSetup ForSeveral(const WriteSetup& setup) {
  const Arguments& args = *setup.args;
  SeveralSetup several;
  several.file = args.file;
  several.language = setup.language;
  several.ports = setup.ports;
  several.kernelDir = setup.kernelDir;
  several.flashSize = setup.flashSize;
  several.hid = args.hid;
  several.ignoreChecksums = args.ignoreChecksums;
  several.json = args.json;
  several.quiet = args.quiet;
  several.verbose = args.verbose;
  several.logFile = args.logFile;
  several.traceFile = args.traceFile;
  several.count = args.count;
  return several;
}
inline int WriteToSeveral(const WriteSetup& setup) { return WriteToSeveral(ForSeveral(setup)); }
inline int WatchAndWrite(const WriteSetup& setup) { return WatchAndWrite(ForSeveral(setup)); }

}  // namespace kaviro::cli
