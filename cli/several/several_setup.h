// What the write command hands the writes to several robots and the watch
// once its checks passed: the settled inputs and the options that shape the
// output. Kept here, so that several/ builds on console/ and report/ only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/image_plan.h"
#include "report/language.h"

namespace kaviro::cli {

struct SeveralSetup {
  std::string file;  // the firmware as named on the command line
  Language language = Language::kEnglish;
  std::vector<std::string> ports;  // resolved: no "auto"
  std::string kernelDir;           // the folder the kernel file was found in
  std::uint32_t flashSize = 0;
  bool hid = false;
  bool ignoreChecksums = false;  // --ignore-checksums: the checks accepted the file with it
  // Output
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  std::string logFile;    // --log: a line per robot appended ("" for none)
  std::string traceFile;  // --trace: with one robot only ("" for none)
  // The watch
  int count = 0;  // --count: stop after this many written (0: no limit)
};

// Writes to every port at once, each in a child process of its own that
// runs `write FILE --port PORT --json`, and shows their events with the
// port in front. The exit status: 0 when every robot was written, 130 when
// any write was aborted, else 1.
int WriteToSeveral(const SeveralSetup& setup);

// Waits for robots to be plugged in and writes each as it comes, each in a
// child process as above, until Ctrl-C or --count. The exit status: 0 when
// every robot tried was written, 1 when one was not, 130 after Ctrl-C.
int WatchAndWrite(const SeveralSetup& setup);

}  // namespace kaviro::cli
