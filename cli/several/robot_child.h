// A robot's write in a child process of its own, as the writes to several
// robots and the watch start them: the child's command line, and its
// output read back a line at a time.
#pragma once

#include <string>
#include <vector>

#include "commands/write_command.h"
#include "console/child_process.h"

namespace kaviro::cli {

// `write FILE --port PORT --json ...` (or `--bridge PATH` for a USB HID
// bridge) with the language, kernel folder and flash size the checks
// settled, so that every child writes the same.
std::vector<std::string> ChildWriteArguments(const WriteSetup& setup, const std::string& file,
                                             const std::string& port, bool hid);

// Reads one of a child's streams to its end, handing on each line that is
// not empty (without its line end).
template <typename OnLine>
void ReadChildLines(ChildProcess* child, ChildProcess::Stream stream, OnLine onLine) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const long n = child->Read(stream, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows child's text mode
      if (!line.empty()) onLine(line);
    }
  }
  if (!pending.empty()) onLine(pending);
}

}  // namespace kaviro::cli
