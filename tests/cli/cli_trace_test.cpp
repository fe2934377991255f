// --trace: every byte of a write, for a bug report. The trace must hold
// what the robot's own record shows it received, at the speeds it received
// it, and the kernel's commands in the order the blocks were written.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "cli_fixture.h"

namespace kaviro::testing {
namespace {

struct Transfer {
  bool sent = false;
  std::string speed;  // the baud rate, or "hid"
  std::vector<std::uint8_t> bytes;
};

std::vector<Transfer> ReadTrace(const std::string& text) {
  std::vector<Transfer> transfers;
  for (const std::string& line : Lines(text)) {
    std::istringstream in(line);
    std::string time, direction;
    in >> time >> direction;
    if (direction != ">" && direction != "<") continue;  // "#" notes and the header
    Transfer transfer;
    transfer.sent = direction == ">";
    in >> transfer.speed;
    for (std::string hex; in >> hex;) {
      transfer.bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
    }
    transfers.push_back(std::move(transfer));
  }
  return transfers;
}

// The block addresses of the kernel's write ('U') and verify ('W')
// commands in the bytes sent at the kernel's speed, in order.
void KernelCommands(const std::vector<std::uint8_t>& sent, std::vector<long long>* written,
                    std::vector<long long>* verified) {
  for (std::size_t i = 0; i + 4 <= sent.size();) {
    const std::uint8_t command = sent[i];
    if (command != 'U' && command != 'W') break;  // the boot-exit strings follow the commands
    const long long address = sent[i + 1] | sent[i + 2] << 8 | sent[i + 3] << 16;
    (command == 'U' ? written : verified)->push_back(address);
    i += command == 'U' ? 4 + 128 : 4;
  }
}

TEST_F(CliTest, TraceHoldsEveryByteTheRobotReceivedInOrder) {
  const std::string port = StartSim();
  const fs::path trace = dir_ / "trace.txt";
  ASSERT_EQ(Run(Write({"--port", port, "--trace", trace.string(), "-q"})), 0) << Err();
  sims_[0]->Stop();
  const nlohmann::json record = nlohmann::json::parse(sims_[0]->RecordJson());

  const std::vector<Transfer> transfers = ReadTrace(ReadText(trace));
  std::map<std::string, long long> sentAt;
  std::vector<std::uint8_t> kernelStage;
  bool received = false;
  for (const Transfer& transfer : transfers) {
    received = received || !transfer.sent;
    if (!transfer.sent) continue;
    sentAt[transfer.speed] += static_cast<long long>(transfer.bytes.size());
    if (transfer.speed == "19200") {
      kernelStage.insert(kernelStage.end(), transfer.bytes.begin(), transfer.bytes.end());
    }
  }
  EXPECT_TRUE(received);
  std::map<std::string, long long> robotGot;
  for (const auto& speed : record["serialBauds"]) {
    robotGot[std::to_string(speed["baud"].get<long long>())] = speed["bytes"].get<long long>();
  }
  EXPECT_EQ(sentAt, robotGot);

  // The kernel stage opens with the first block's write command.
  std::vector<long long> written, verified;
  const auto firstCommand = std::find(kernelStage.begin(), kernelStage.end(), 'U');
  ASSERT_NE(firstCommand, kernelStage.end());
  KernelCommands({firstCommand, kernelStage.end()}, &written, &verified);
  EXPECT_EQ(written, record["blocksWritten"].get<std::vector<long long>>());
  EXPECT_EQ(verified, record["blocksVerified"].get<std::vector<long long>>());
  EXPECT_FALSE(written.empty());
}

TEST_F(CliTest, TraceIsForOneRobot) {
  EXPECT_EQ(Run(Write({"-p", "/dev/null", "-p", "/dev/zero", "--trace", "t.txt"})), 2);
  EXPECT_TRUE(Contains(Err(), "--trace")) << Err();
  EXPECT_EQ(Run(Write({"--watch", "--trace", "t.txt"})), 2);
}

}  // namespace
}  // namespace kaviro::testing
