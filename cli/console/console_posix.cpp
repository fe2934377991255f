/*
 * Gives the POSIX side of the console layer: arguments taken as they come, terminal detection and
 * width, the program's own path, environment reads, the shared kernel folders and a command to
 * copy a kernel there, and the interrupt watch. The watch installs OnInterrupt for each signal in
 * kInterruptSignals, keeping the previous actions to restore when it ends. The handler only
 * records the first signal and raises a flag, which Raised and Which read from an ordinary thread.
 */
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <iterator>

#include "console/console.h"
#include "console/interrupt_signals_posix.h"
#include "console/kernel_files.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace kaviro::cli {

namespace {

std::atomic<bool> interruptRaised{false};
std::atomic<int> firstSignal{0};
// One saved action per signal, at the same index as in kInterruptSignals.
struct sigaction previous[std::size(kInterruptSignals)];

// Only raises the flag: everything else happens on an ordinary thread.
void OnInterrupt(int signal) {
  int none = 0;
  // Succeeds only while no signal is recorded, so a later signal never replaces the first.
  firstSignal.compare_exchange_strong(none, signal);
  interruptRaised.store(true);
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool StandardStreamsAreTerminals() {
  const char* term = getenv("TERM");
  if (term && strcmp(term, "dumb") == 0) return false;
  return isatty(STDOUT_FILENO) && isatty(STDERR_FILENO);
}

int TerminalColumns() {
  winsize size{};
  // A width of 0 counts as unknown and falls back to 80 columns.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Every terminal emulator here speaks ANSI.
bool EnableTerminalEscapes() { return true; }

std::filesystem::path SelfExecutable() {
#if defined(__APPLE__)
  char path[4096];
  uint32_t size = sizeof path;
  // Fails when the path does not fit the buffer; an empty path is then returned.
  if (_NSGetExecutablePath(path, &size) == 0) return path;
  return {};
#else
  std::error_code error;
  // On failure the error is set and an empty path comes back.
  return std::filesystem::read_symlink("/proc/self/exe", error);
#endif
}

std::string Environment(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

void KeepRunningWithoutOutput() { signal(SIGPIPE, SIG_IGN); }

std::vector<std::filesystem::path> SharedKernelFolders() {
  std::filesystem::path data = Environment("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored in favour of HOME/.local/share; with no HOME either, the
  // user's folder is left out and only the two system folders remain.
  if (data.empty() || data.is_relative()) {
    const std::string home = Environment("HOME");
    data = home.empty() ? std::filesystem::path() : std::filesystem::path(home) / ".local/share";
  }
  std::vector<std::filesystem::path> folders;
  if (!data.empty()) folders.push_back(data / "kaviro");
  folders.push_back("/usr/local/share/kaviro");
  folders.push_back("/usr/share/kaviro");
  return folders;
}

std::string CopyIntoFolderCommand(const std::string& folder, const std::string& name) {
  // The folder is quoted so it may hold blanks; the name is put in as it stands.
  return "mkdir -p \"" + folder + "\" && cp " + name + " \"" + folder + "\"";
}

InterruptWatch::InterruptWatch() {
  // Reset so that a new watch does not report a signal caught by an earlier one.
  interruptRaised.store(false);
  firstSignal.store(0);
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kInterruptSignals); ++i) {
    sigaction(kInterruptSignals[i].signal, &action, &previous[i]);
  }
}

InterruptWatch::~InterruptWatch() {
  for (std::size_t i = 0; i < std::size(kInterruptSignals); ++i) {
    sigaction(kInterruptSignals[i].signal, &previous[i], nullptr);
  }
}

bool InterruptWatch::Raised() const { return interruptRaised.load(); }

Interrupt InterruptWatch::Which() const { return InterruptOf(firstSignal.load()); }

}  // namespace kaviro::cli
