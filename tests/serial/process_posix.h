// Child processes for the end-to-end tests: the virtual robot on a
// pseudo-terminal, and kaviro-cli.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kaviro::testing {

// Starts args[0] with args, stdout and stderr into the given files.
pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& out,
            const std::filesystem::path& err);
// Waits up to timeoutMs for pid to end; its exit status (128 + signal when
// killed), or -1 when it is still running.
int WaitExit(pid_t pid, int timeoutMs);
std::string ReadText(const std::filesystem::path& path);

// `kaviro-sim serial` serving one pseudo-terminal from dir.
class SimProcess {
 public:
  SimProcess(const std::filesystem::path& dir, const std::vector<std::string>& options);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The slave's path; empty when the simulator did not come up.
  const std::string& port() const { return port_; }
  // Ends it (SIGTERM) and waits; afterwards the record and dump are final.
  void Stop();
  std::string RecordJson() const;
  std::vector<std::uint8_t> FlashDump() const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string port_;
};

// The numbers of "key":[...] or "key":n in a flat JSON text.
std::vector<long long> JsonNumbers(const std::string& json, const std::string& key);
// Every "baud" inside "controlStrings".
std::vector<int> JsonControlBauds(const std::string& json);
std::string JsonString(const std::string& json, const std::string& key);

// Descriptors this process has open.
int OpenDescriptors();

}  // namespace kaviro::testing
