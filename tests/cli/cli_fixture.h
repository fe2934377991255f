// kaviro-cli as a user or a script runs it: against kaviro-sim on
// pseudo-terminals. What the end-to-end tests of the command line share.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "image/image.h"
#include "process_posix.h"

namespace kaviro::testing {

namespace fs = std::filesystem;

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// What sha256sum says of the file at path.
inline std::string Sha256Sum(const std::string& path) {
  std::string out;
  if (std::FILE* pipe = popen(("sha256sum '" + path + "'").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out.substr(0, out.find(' '));
}

// Sets an environment variable for the programs this test starts.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = getenv(name);
    if (old) old_ = old;
    had_ = old != nullptr;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// kaviro-cli with these arguments on a new pseudo-terminal of the given
// width (stdout and stderr; stdin /dev/null), as a user at an xterm runs it.
// Its pid, or -1; *master is the terminal's side to read the screen from.
inline pid_t SpawnCliOnTerminal(std::vector<std::string> args, unsigned short columns,
                                int* master) {
  int slave = -1;
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  if (openpty(master, &slave, nullptr, nullptr, &size) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, slave, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, *master);
  args.insert(args.begin(), KAVIRO_CLI_PROGRAM);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ScopedEnv term("TERM", "xterm");
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(slave);
  return pid;
}

// Everything the program shows on the terminal of SpawnCliOnTerminal until
// it closes its side; seen (when given) looks at the screen so far after
// every read. Closes master.
inline std::string ReadScreen(int master,
                              const std::function<void(const std::string&)>& seen = nullptr) {
  std::string screen;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) {
    screen.append(buffer, static_cast<std::size_t>(n));
    if (seen) seen(screen);
  }
  close(master);
  return screen;
}

// The lines that stay on a screen ReadScreen read once the status lines
// drawn in place are gone: each line from its last erase on, without its
// carriage return; lines left empty are dropped.
inline std::vector<std::string> ScreenLines(const std::string& screen) {
  std::vector<std::string> lines;
  for (std::string line : Lines(screen)) {
    const std::size_t cut = line.rfind("\x1b[K");
    if (cut != std::string::npos) line.erase(0, cut + 3);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// How many of lines hold part.
inline std::size_t CountLines(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& line) { return Contains(line, part); }));
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kaviro-cli-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const pid_t kernels = Spawn({KAVIRO_SIM_PROGRAM, "make-kernels", (dir_ / "kernels").string()},
                                dir_ / "kernels.out", dir_ / "kernels.err");
    ASSERT_EQ(WaitExit(kernels, 10000), 0);
    firmware_ = KAVIRO_SAMPLE_FIRMWARE;
  }
  void TearDown() override {
    sims_.clear();
    if (!HasFailure()) fs::remove_all(dir_);
  }

  // A virtual robot with these faults; its pseudo-terminal's path.
  std::string StartSim(const std::vector<std::string>& faults = {}) {
    std::vector<std::string> options;
    for (const std::string& fault : faults) {
      options.push_back("--fault");
      options.push_back(fault);
    }
    return StartSimWith(options);
  }
  // A virtual robot with these options of kaviro-sim serial.
  std::string StartSimWith(const std::vector<std::string>& options) {
    // A folder never used before, also after sims_ was cleared.
    const fs::path simDir = dir_ / ("sim" + std::to_string(simsStarted_++));
    fs::create_directories(simDir);
    sims_.push_back(std::make_unique<SimProcess>(simDir, options));
    return sims_.back()->port();
  }

  pid_t Start(std::vector<std::string> args) {
    args.insert(args.begin(), KAVIRO_CLI_PROGRAM);
    return Spawn(args, dir_ / "out.txt", dir_ / "err.txt");
  }
  // The exit status; a program still running after timeoutMs is killed (-1).
  static int Finish(pid_t pid, int timeoutMs = 30000) {
    const int status = WaitExit(pid, timeoutMs);
    if (status < 0) {
      kill(pid, SIGKILL);
      WaitExit(pid, 5000);
    }
    return status;
  }
  int Run(const std::vector<std::string>& args, int timeoutMs = 30000) {
    return Finish(Start(args), timeoutMs);
  }
  std::string Out() { return ReadText(dir_ / "out.txt"); }
  std::string Err() { return ReadText(dir_ / "err.txt"); }

  std::vector<std::string> Write(const std::vector<std::string>& more) {
    std::vector<std::string> args = {"write", firmware_, "--kernel-dir",
                                     (dir_ / "kernels").string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // The robot's flash holds the sample firmware wherever it has data.
  void ExpectWritten(std::size_t sim) {
    sims_[sim]->Stop();
    const std::vector<std::uint8_t> flash = sims_[sim]->FlashDump();
    std::int32_t length = 0;
    ImageBytes image = LoadMotImage(firmware_, &length);
    ASSERT_TRUE(image);
    ASSERT_GE(flash.size(), static_cast<std::size_t>(length));
    EXPECT_TRUE(std::equal(image.get(), image.get() + length, flash.begin()));
  }

  // Every line of text as JSON (each must parse).
  static std::vector<nlohmann::json> Events(const std::string& text) {
    std::vector<nlohmann::json> events;
    for (const std::string& line : Lines(text)) {
      try {
        events.push_back(nlohmann::json::parse(line));
      } catch (const nlohmann::json::exception& e) {
        ADD_FAILURE() << "not JSON: " << line << " (" << e.what() << ")";
      }
    }
    return events;
  }

  fs::path dir_;
  std::string firmware_;
  std::vector<std::unique_ptr<SimProcess>> sims_;
  int simsStarted_ = 0;
};

}  // namespace kaviro::testing
