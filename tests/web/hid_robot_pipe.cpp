// The virtual robot's USB HID bridge on a pipe, for the browser tests on a
// host without USB: each 65-byte output report read from stdin is answered
// on stdout by one byte 1 and the 65-byte input report, or by one byte 0
// when the bridge gives no answer. At the end of stdin the record and the
// flash are written.
//
//   kaviro-hid-robot-pipe [--record PATH] [--flash-dump PATH] [--fault NAME[=VALUE]]...
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/robot.h"
#include "sim/serial_server.h"

namespace {

bool ReadAll(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  kaviro::sim::RobotConfig config;
  std::string record, flashDump;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    std::string error;
    if (option == "--record") {
      record = value;
    } else if (option == "--flash-dump") {
      flashDump = value;
    } else if (option != "--fault" ||
               !kaviro::sim::ParseFaultOption(value, &config.faults, &error)) {
      std::fprintf(stderr, "kaviro-hid-robot-pipe: bad option %s %s %s\n", option.c_str(),
                   value.c_str(), error.c_str());
      return 2;
    }
  }
  kaviro::sim::Robot robot(config);
  std::uint8_t output[kaviro::sim::kHidReportSize];
  std::uint8_t reply[1 + kaviro::sim::kHidReportSize];
  while (ReadAll(STDIN_FILENO, output, sizeof output)) {
    reply[0] = robot.HidExchange(output, reply + 1) ? 1 : 0;
    if (!WriteAll(STDOUT_FILENO, reply, reply[0] ? sizeof reply : 1)) break;
  }
  const std::string json = robot.RecordJson();
  if (!record.empty()) kaviro::sim::WriteFileAtomically(record, json.data(), json.size());
  if (!flashDump.empty()) {
    const std::vector<std::uint8_t>& flash = robot.Flash();
    kaviro::sim::WriteFileAtomically(flashDump, flash.data(), flash.size());
  }
  return 0;
}
