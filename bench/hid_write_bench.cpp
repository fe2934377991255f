// hid_write_bench KERNEL_DIR FIRMWARE.mot [EXCHANGE_MS ERASE_MS PROGRAM_MS]
//
// One whole USB HID write (RunHidWrite, in process) against the virtual
// robot whose bridge takes EXCHANGE_MS per report (default 1) and whose H8
// takes ERASE_MS to erase (default 100) and PROGRAM_MS per block (default 7).
// Prints the wall time, the tool's CPU time, and the lower bound for the
// same write: the exchanges an ideal run of the procedure makes times
// EXCHANGE_MS, plus every pause the procedure must make. Exit 1 when the
// write fails or the flash does not hold the firmware.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "flash/flash.h"
#include "job/job.h"
#include "link/hid.h"
#include "sim/robot.h"

namespace {

using namespace kaviro;
using Clock = std::chrono::steady_clock;

constexpr int kPause = HID_PAUSE_MS;
constexpr int kKernelChunk = 32;

std::atomic<long long> pausedMs{0};
Clock::duration pausedFor{};  // what the pauses took
Clock::duration bridgeFor{};  // what the bridge's exchanges took

void CountedPause(int ms) {
  pausedMs += ms;
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  pausedFor += Clock::now() - start;
}

class Bridge final : public HidDevice {
 public:
  explicit Bridge(sim::Robot* robot) : robot_(robot) {}
  bool WriteReport(const BridgeReport& report, int) override {
    pending_ = report;
    return true;
  }
  bool ReadReport(BridgeReport& report, int) override {
    const Clock::time_point start = Clock::now();
    const bool answered = robot_->HidExchange(pending_.data(), report.data());
    bridgeFor += Clock::now() - start;
    return answered;
  }

 private:
  sim::Robot* robot_;
  BridgeReport pending_{};
};

// Remembers what the end of the write looked like.
class Outcome final : public Feedback {
 public:
  void SetStatus(const Message& text) override { last_ = text.ja; }
  void ResetProgress(std::int32_t, std::int32_t) override {}
  void ZeroProgress() override {}
  void StepProgress() override {}
  void ShowWarning(const Message& text) override {
    warned_ = true;
    std::fprintf(stderr, "hid_write_bench: %s\n", text.en.c_str());
  }
  void EnableControls(int) override {}
  std::int32_t GetPortNumber() override { return 0; }
  bool Succeeded() const { return !warned_ && last_ == texts::kFinished.ja; }

 private:
  std::string last_;
  bool warned_ = false;
};

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Polls a receive makes when its bytes are ready `wait` ms after it starts:
// one per poll-and-pause until a poll sees them (the bridge counts a byte
// as there when the poll reaches it, before the exchange time).
long PollsFor(long wait, long exchangeMs) {
  const long period = exchangeMs + kPause;
  return wait <= 0 ? 1 : 1 + (wait + period - 1) / period;
}

struct Bound {
  long exchanges = 0;
  long pauseMs = 0;
  double Ms(long exchangeMs) const { return static_cast<double>(exchanges * exchangeMs + pauseMs); }
};

// The procedure's own steps, run ideally: every answer fetched by the first
// poll that can see it. A receive is polls, each followed by the pause,
// then one read.
Bound IdealRun(long kernelSize, long blocks, long exchangeMs, long eraseMs, long programMs) {
  Bound b;
  const auto receive = [&](long wait) {
    const long polls = PollsFor(wait, exchangeMs);
    b.exchanges += polls + 1;
    b.pauseMs += polls * kPause;
  };
  b.exchanges += 2;  // mode 0, mode 1
  b.pauseMs += 100 + 200;
  b.exchanges += 2;  // one synchronisation attempt: zeros, read
  b.pauseMs += 2 * kPause;
  b.exchanges += 1;  // erase request; the acknowledge is ready eraseMs after it began
  b.pauseMs += kPause;
  receive(eraseMs - exchangeMs - kPause);
  for (int i = 0; i < 2; ++i) {  // size bytes
    b.exchanges += 1;
    receive(0);
    b.pauseMs += kPause;
  }
  for (long sent = 0; sent < kernelSize; sent += kKernelChunk) {
    b.exchanges += 1;
    receive(0);
    b.pauseMs += kPause;
  }
  receive(0);        // the boot ROM's acknowledge
  b.exchanges += 3;  // hand-over, "abc", read
  b.pauseMs += 6 * kPause;
  for (long i = 0; i < blocks; ++i) {  // write pass
    b.exchanges += 1;                  // 'U'
    receive(0);
    b.exchanges += 1;  // address
    receive(0);
    b.exchanges += 4;  // 128 bytes; the answer is ready programMs after the last began
    receive(programMs - exchangeMs);
  }
  for (long i = 0; i < blocks; ++i) {  // verify pass
    b.exchanges += 1;                  // 'W'
    receive(0);
    b.exchanges += 1;  // address
    receive(0);
    receive(0);  // the sum
  }
  b.exchanges += 1;  // mode 0
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 6) {
    std::fprintf(stderr,
                 "usage: hid_write_bench KERNEL_DIR FIRMWARE.mot [EXCHANGE_MS ERASE_MS "
                 "PROGRAM_MS]\n");
    return 2;
  }
  sim::RobotConfig config;
  config.pace = true;
  config.hidExchangeMs = argc == 6 ? std::atoi(argv[3]) : 1;
  config.eraseMs = argc == 6 ? std::atoi(argv[4]) : 100;
  config.programMs = argc == 6 ? std::atoi(argv[5]) : 7;

  std::int32_t length = 0;
  ImageBytes firmware = LoadMotImage(argv[2], &length);
  std::int32_t kernelLength = 0;
  const ImageBytes kernel =
      LoadMotImage(std::filesystem::path(argv[1]) / HID_KERNEL_FILE, &kernelLength);
  if (!firmware || !kernel) {
    std::fprintf(stderr, "hid_write_bench: cannot read the firmware or the kernel\n");
    return 2;
  }
  const PaddedFirmware padded = PadFirmware(firmware.get(), length);
  long blocks = 0;
  for (std::int32_t a = 0; a < padded.length; a += BLOCK_SIZE) {
    blocks += !IsBlankBlock(padded.View(), static_cast<std::uint32_t>(a));
  }

  sim::Robot robot(config);
  Outcome outcome;
  SetFeedback(&outcome);
  SetPauseFunction(CountedPause);
  SetHidDeviceFinder([&robot] { return std::make_unique<Bridge>(&robot); });
  WriteJob.kernelDirectory = std::filesystem::absolute(argv[1]);
  WriteJob.firmwareImage = std::move(firmware);
  WriteJob.firmwareLength = length;

  const double cpu0 = CpuSeconds();
  const Clock::time_point start = Clock::now();
  std::thread worker([] { RunHidWrite(nullptr); });
  worker.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu0;

  bool flashHolds = true;
  const std::vector<std::uint8_t>& flash = robot.Flash();
  for (std::int32_t a = 0; a < padded.length; a += BLOCK_SIZE) {
    const std::uint8_t* block = padded.bytes.get() + a;
    if (IsBlankBlock(padded.View(), static_cast<std::uint32_t>(a))) continue;
    flashHolds = flashHolds && a + BLOCK_SIZE <= static_cast<std::int32_t>(flash.size()) &&
                 std::equal(block, block + BLOCK_SIZE, flash.begin() + a);
  }

  const Bound bound = IdealRun(kernelLength - static_cast<long>(KERNEL_BASE), blocks,
                               config.hidExchangeMs, config.eraseMs, config.programMs);
  const double boundS = bound.Ms(config.hidExchangeMs) / 1000.0;
  std::printf("blocks written %ld of %d\n", blocks, padded.length / BLOCK_SIZE);
  std::printf("exchanges      %ld (ideal %ld)\n", robot.hidExchanges(), bound.exchanges);
  std::printf("pauses         %lld ms (ideal %ld ms)\n", pausedMs.load(), bound.pauseMs);
  std::printf("wall           %.3f s\n", wall);
  std::printf("bound          %.3f s\n", boundS);
  std::printf("ratio          %.4f\n", wall / boundS);
  std::printf("cpu            %.3f s (%.2f%% of wall)\n", cpu, 100.0 * cpu / wall);
  // Where the time over the bound went: the bridge's exchanges and the
  // pauses as they really took, and the rest, the tool's own work.
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const double bridgeNominal =
      static_cast<double>(robot.hidExchanges() * config.hidExchangeMs) / 1e3;
  const double pausesNominal = static_cast<double>(pausedMs.load()) / 1e3;
  std::printf("bridge         %.3f s (nominal %.3f s)\n", seconds(bridgeFor), bridgeNominal);
  std::printf("paused         %.3f s (asked %.3f s)\n", seconds(pausedFor), pausesNominal);
  std::printf("own            %.3f s (the tool's own work)\n",
              wall - seconds(bridgeFor) - seconds(pausedFor));
  std::printf("result         %s\n", outcome.Succeeded() && flashHolds ? "ok" : "FAILED");
  SetFeedback(nullptr);
  return outcome.Succeeded() && flashHolds ? 0 : 1;
}
