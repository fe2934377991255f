#include <windows.h>
// After windows.h, which it needs.
#include <io.h>
#include <shellapi.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "console/console.h"
#include "console/kernel_files.h"
#include "platform/wide_text.h"

namespace kaviro::cli {

namespace {

std::atomic<bool> interruptRaised{false};
// The first console event, as Interrupt's value plus one (0: none yet).
std::atomic<int> firstEvent{0};

void Raise(Interrupt which) {
  int none = 0;
  firstEvent.compare_exchange_strong(none, static_cast<int>(which) + 1);
  interruptRaised.store(true);
}
// Set while no watch lives, so a closing console can wait for the write;
// one event for the process, made on first use.
HANDLE WatchEnded() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  return event;
}
// Windows ends the process about 5 s after a close event; stay under that.
constexpr DWORD kCloseGraceMs = 4500;

// Windows calls this on a thread of its own; it only raises the flag (and,
// for a closing console, waits for the write to wind down).
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      Raise(Interrupt::kCtrlC);
      return TRUE;
    case CTRL_BREAK_EVENT:
      Raise(Interrupt::kCtrlBreak);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      Raise(Interrupt::kConsoleClosed);
      if (WatchEnded()) WaitForSingleObject(WatchEnded(), kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

std::vector<std::string> Utf8Arguments(int, char**) {
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; wide && i < count; ++i) args.push_back(Utf8FromWide(wide[i]));
  LocalFree(wide);
  return args;
}

bool StandardStreamsAreTerminals() { return _isatty(_fileno(stdout)) && _isatty(_fileno(stderr)); }

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
  return 80;
}

bool EnableTerminalEscapes() {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(err, &mode)) return false;
  return SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::filesystem::path SelfExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string Environment(const char* name) {
  const std::wstring wideName(name, name + strlen(name));
  const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  return Utf8FromWide(value.c_str());
}

// Windows raises no signal for a closed pipe: a failed write only fails.
void KeepRunningWithoutOutput() {}

std::vector<std::filesystem::path> SharedKernelFolders() {
  const std::string local = Environment("LOCALAPPDATA");
  if (local.empty()) return {};
  return {PathFromUtf8(local) / "Kaviro"};
}

std::string CopyIntoFolderCommand(const std::string& folder, const std::string& name) {
  return "robocopy . \"" + folder + "\" " + name;
}

InterruptWatch::InterruptWatch() {
  interruptRaised.store(false);
  firstEvent.store(0);
  if (WatchEnded()) ResetEvent(WatchEnded());
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptWatch::~InterruptWatch() {
  if (WatchEnded()) SetEvent(WatchEnded());
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

bool InterruptWatch::Raised() const { return interruptRaised.load(); }

Interrupt InterruptWatch::Which() const {
  const int first = firstEvent.load();
  return first == 0 ? Interrupt::kCtrlC : static_cast<Interrupt>(first - 1);
}

}  // namespace kaviro::cli
