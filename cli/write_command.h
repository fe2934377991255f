// The write command's options, shared by a write to one robot (in this
// process) and to several (one child process each).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "language.h"

namespace kaviro::cli {

struct WriteOptions {
  std::string file;
  std::vector<std::string> ports;  // after --port auto has been resolved
  bool hid = false;
  std::string kernelDir;  // absolute, or empty for beside the program
  bool json = false;
  Language language = Language::kEnglish;
};

// Writes to every port at once, each in a child process of its own that
// runs `write FILE --port PORT --json`, and shows their events with the port
// in front. The exit status: 0 when every robot was written, 130 when any
// write was aborted, else 1.
int WriteToSeveral(const WriteOptions& options, std::int32_t firmwareLength);

}  // namespace kaviro::cli
