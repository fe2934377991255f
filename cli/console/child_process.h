// A copy of this program started for one robot: its standard output and
// error come back through one pipe, so that one reader sees every line in
// the order the child wrote them (each line is written at once, so lines
// stay whole); its standard input is empty.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "report/outcome.h"

namespace kaviro::cli {

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Reads what the child wrote: the number of bytes, 0 once the child has
  // closed its output (or has ended), -1 when the read failed.
  virtual long Read(char* buffer, std::size_t size) = 0;
  // Passes on what interrupted the parent: the same signal on POSIX,
  // Ctrl-Break to its process group on Windows (the only event that can be
  // sent to one). The child aborts its write through the Abort command.
  virtual void Interrupt(kaviro::cli::Interrupt which) = 0;
  // Waits for the child to end: its exit status, 128 + the signal when a
  // signal ended it.
  virtual int Wait() = 0;
};

// Starts program with args (not counting the program itself). Null with
// *error set to the system's words when it could not start (a pipe, its
// streams or the program itself: the caller says what it was for).
std::unique_ptr<ChildProcess> StartChild(const std::filesystem::path& program,
                                         const std::vector<std::string>& args, std::string* error);

}  // namespace kaviro::cli
