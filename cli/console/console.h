// What the command line needs from the system it runs on: its arguments,
// the terminal, Ctrl-C, and its own executable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "report/outcome.h"
#include "report/utf8_path.h"

namespace kaviro::cli {

// The command line as UTF-8 texts (on Windows from the wide command line),
// and the console set up to show UTF-8.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// True when stdout and stderr both go to a terminal that can redraw a line
// (not TERM=dumb).
bool StandardStreamsAreTerminals();
// The terminal's width in columns (80 when it cannot be told).
int TerminalColumns();
// Makes stderr understand the cursor-movement escapes (on Windows 10 and
// later they must be switched on). False where they cannot be used.
bool EnableTerminalEscapes();

// The running program's own path, to start copies of it.
std::filesystem::path SelfExecutable();

// An environment variable as UTF-8; empty when unset.
std::string Environment(const char* name);

// Output that can go away under a running write (a closed pipe, a terminal
// that hung up) must not end the process: a failed write to stdout or stderr
// then only fails. Call first thing.
void KeepRunningWithoutOutput();

// While it lives, Ctrl-C no longer ends the process but only raises a flag,
// read from an ordinary thread with Raised(); so do SIGTERM and SIGHUP (a
// terminal or ssh session that goes away) on POSIX, and Ctrl-Break and the
// console window closing on Windows. For the last, Windows ends the process
// once the handler returns: the handler waits (a few seconds at most) until
// the watch ends, so the write can wind down first.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  bool Raised() const;
  // What came first: the key or the signal.
  Interrupt Which() const;
};

}  // namespace kaviro::cli
