// The write command: the checks before the robot is touched, then one
// write in this process, or one child process per robot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/arguments.h"
#include "report/image_plan.h"
#include "report/language.h"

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

// Writes to every port at once, each in a child process of its own that
// runs `write FILE --port PORT --json`, and shows their events with the
// port in front. The exit status: 0 when every robot was written, 130 when
// any write was aborted, else 1.
int WriteToSeveral(const WriteSetup& setup);

// Waits for robots to be plugged in and writes each as it comes, each in a
// child process as above, until Ctrl-C or --count. The exit status: 0 when
// every robot tried was written, 1 when one was not, 130 after Ctrl-C.
int WatchAndWrite(const WriteSetup& setup);

}  // namespace kaviro::cli
