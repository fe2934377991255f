// The Windows side of the HID link under Wine: the overlapped report I/O of
// the real device, pointed at a named pipe behind which a thread serves the
// virtual bridge.
#include "link/hid_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "write_fixture.h"

namespace kaviro {
namespace {

using testing::HidWriteFixture;

// One end of a duplex message pipe that answers each 65-byte report with
// the bridge's reply, or, when silent, reads reports and never answers.
class PipeBridge {
 public:
  PipeBridge(sim::Robot* robot, bool silent) : robot_(robot), silent_(silent) {
    static std::atomic<int> serial{0};
    name_ = L"\\\\.\\pipe\\kaviro-hid-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++serial);
    pipe_ = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                             HID_REPORT_SIZE, HID_REPORT_SIZE, 0, nullptr);
    if (pipe_ != INVALID_HANDLE_VALUE) server_ = std::thread([this] { Serve(); });
  }
  ~PipeBridge() {
    // The server ends when the client's handle is closed.
    if (server_.joinable()) server_.join();
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
  }

  bool ok() const { return pipe_ != INVALID_HANDLE_VALUE; }
  const wchar_t* name() const { return name_.c_str(); }
  int received() const { return received_.load(); }
  int served() const { return served_.load(); }

 private:
  void Serve() {
    if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
    for (;;) {
      BridgeReport output{}, input{};
      DWORD n = 0;
      if (!ReadFile(pipe_, output.data(), HID_REPORT_SIZE, &n, nullptr) || n != HID_REPORT_SIZE)
        break;
      ++received_;
      if (silent_ || !robot_->HidExchange(output.data(), input.data())) continue;
      if (!WriteFile(pipe_, input.data(), HID_REPORT_SIZE, &n, nullptr)) break;
      ++served_;
    }
    DisconnectNamedPipe(pipe_);
  }

  sim::Robot* robot_;
  bool silent_;
  std::wstring name_;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  std::thread server_;
  std::atomic<int> received_{0};
  std::atomic<int> served_{0};
};

class HidWin32Test : public HidWriteFixture {};

TEST_F(HidWin32Test, AWholeWriteRunsThroughOverlappedReportIo) {
  robot_ = std::make_unique<sim::Robot>();
  PipeBridge bridge(robot_.get(), false);
  ASSERT_TRUE(bridge.ok());
  HandFirmwareToJob();
  SetHidDeviceFinder([&]() -> HidHandle {
    const HANDLE handle = OpenReportHandle(bridge.name());
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return AdoptReportHandle(handle);
  });
  RunHidWrite(nullptr);
  EXPECT_TRUE(feedback_.warnings().empty());
  EXPECT_EQ(feedback_.last_status(), "ファームウェアの書き込みが終了しました。");
  ExpectFlashHoldsFirmware();
  EXPECT_GT(bridge.served(), 0);
}

TEST_F(HidWin32Test, AnExchangeWithASilentBridgeGivesUpAfterTheLimit) {
  sim::Robot robot;
  PipeBridge bridge(&robot, true);
  ASSERT_TRUE(bridge.ok());
  const HANDLE handle = OpenReportHandle(bridge.name());
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  HidHandle device = AdoptReportHandle(handle);
  BridgeReport output{}, input{};
  output[1] = HID_CMD_POLL;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ExchangeReport(device.get(), output, input), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  // It waited for the answer, and it did give up.
  EXPECT_GE(waited, std::chrono::milliseconds(HID_EXCHANGE_TIMEOUT_MS - 100));
  EXPECT_EQ(bridge.received(), 1);
  device.reset();  // lets the server go
}

}  // namespace
}  // namespace kaviro
