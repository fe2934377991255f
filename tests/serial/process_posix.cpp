/*
 * Starts child programs with posix_spawn, with stdin from /dev/null and stdout and stderr
 * truncated into files, then polls for their exit and reads those files back. SimProcess runs the
 * simulator's serial mode with its port file, record and flash dump under one directory, and waits
 * up to five seconds for the port path to appear. Stop sends SIGTERM, then SIGKILL if the child is
 * still running after five seconds. The record is read with plain string searches that expect flat
 * JSON rather than with a parser. OpenDescriptors lets tests compare this process's open
 * descriptors before and after a write.
 */
#include "process_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

// The parent's environment is passed to each child unchanged.
extern char** environ;

namespace kaviro::testing {

pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& out,
            const std::filesystem::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  // posix_spawn takes non-const pointers but does not change them; args must outlive the call.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // argv[0] is used as a path, with no PATH search.
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

int WaitExit(pid_t pid, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // A child ended by a signal gives 128 plus its number: SIGTERM (15) gives 143.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // A pid that is not a waitable child gives -1, just like one still running; with timeoutMs 0
    // there is exactly one check.
    if (done < 0 || std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

SimProcess::SimProcess(const std::filesystem::path& dir, const std::vector<std::string>& options)
    : dir_(dir) {
  std::vector<std::string> args = {KAVIRO_SIM_PROGRAM, "serial",
                                   "--port-file",      (dir / "port").string(),
                                   "--record",         (dir / "record.json").string(),
                                   "--flash-dump",     (dir / "flash.bin").string()};
  args.insert(args.end(), options.begin(), options.end());
  pid_ = Spawn(args, dir / "sim.out", dir / "sim.err");
  if (pid_ < 0) return;
  // The port file appears whole (written, then renamed).
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    std::string text = ReadText(dir / "port");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) {
      port_ = text;
      return;
    }
    // A single non-blocking check: if the simulator has already exited, stop waiting and report
    // its stderr.
    if (WaitExit(pid_, 0) >= 0) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // This is reached on a timeout or an early exit; either way port_ stays empty.
  ADD_FAILURE() << "kaviro-sim did not come up: " << ReadText(dir / "sim.err");
}

SimProcess::~SimProcess() { Stop(); }

void SimProcess::Stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  if (WaitExit(pid_, 5000) < 0) {
    ADD_FAILURE() << "kaviro-sim did not stop on SIGTERM";
    kill(pid_, SIGKILL);
    WaitExit(pid_, 5000);
  }
  // Clearing pid_ makes a second Stop and the destructor do nothing.
  pid_ = -1;
}

std::string SimProcess::RecordJson() const { return ReadText(dir_ / "record.json"); }

std::vector<std::uint8_t> SimProcess::FlashDump() const {
  const std::string bytes = ReadText(dir_ / "flash.bin");
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::vector<long long> JsonNumbers(const std::string& json, const std::string& key) {
  std::vector<long long> out;
  std::size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return out;
  // Skips the quote, the key, the quote and the colon: for "a":[1,2], at lands on '['.
  at += key.size() + 3;
  const bool list = at < json.size() && json[at] == '[';
  const std::size_t end = list ? json.find(']', at) : json.find_first_of(",}", at);
  // The text between the brackets, or up to the next ',' or '}', is split at commas; stoll skips
  // leading spaces.
  std::istringstream in(json.substr(at + (list ? 1 : 0), end - at - (list ? 1 : 0)));
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(std::stoll(item));
  return out;
}

std::vector<int> JsonControlBauds(const std::string& json) {
  std::vector<int> out;
  std::size_t at = json.find("\"controlStrings\":[");
  // Only "baud" keys before the first ']' after the start of "controlStrings" count.
  const std::size_t end = at == std::string::npos ? at : json.find(']', at);
  while (at != std::string::npos && (at = json.find("\"baud\":", at + 1)) < end)
    out.push_back(std::stoi(json.substr(at + 7)));
  return out;
}

std::string JsonString(const std::string& json, const std::string& key) {
  std::size_t at = json.find("\"" + key + "\":\"");
  if (at == std::string::npos) return {};
  // Skips the quote, key, quote, colon and opening quote, and returns up to the next quote.
  at += key.size() + 4;
  return json.substr(at, json.find('"', at) - at);
}

int OpenDescriptors() {
  int count = 0;
  // The iterator's own descriptor is in the count, so compare only counts taken this same way.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

}  // namespace kaviro::testing
