// soak_bench serial PORT KERNEL_DIR A.mot B.mot COUNT [FLASH_DUMP]
// soak_bench hid KERNEL_DIR A.mot B.mot COUNT
//
// COUNT whole writes in a row in this one process, as a front end runs
// them: RunSerialWrite over the serial port PORT (kaviro-sim serial on a
// pseudo-terminal), or RunHidWrite against the virtual robot's bridge in
// process. The two firmware images alternate, so every write must change
// the flash; with FLASH_DUMP (kaviro-sim's --flash-dump) the flash is
// compared after every serial write. Prints the resident memory and the
// open descriptors after writes 1, 10, 50, 100, ... and at the end; exit 1
// on the first failed write.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "flash/flash.h"
#include "job/job.h"
#include "link/hid.h"
#include "link/serial.h"
#include "sim/robot.h"

namespace {

using namespace kaviro;

// Holds what one write ended with: the last status's Japanese text and how many warnings came.
// Success needs no warnings and a last status equal to kFinished. The loop in main reuses one
// Outcome, so Clear must run before each write or an earlier warning would fail every later write.
class Outcome final : public Feedback {
 public:
  void SetStatus(const Message& text) override { last_ = text.ja; }
  void ResetProgress(std::int32_t, std::int32_t) override {}
  void ZeroProgress() override {}
  void StepProgress() override {}
  void ShowWarning(const Message& text) override {
    ++warnings_;
    std::fprintf(stderr, "soak_bench: %s\n", text.en.c_str());
  }
  void EnableControls(int) override {}
  // Port 1 is the number main binds to PORT with SetSerialPortPath(1, ...), so serial writes go to
  // that port.
  std::int32_t GetPortNumber() override { return 1; }
  void Clear() {
    last_.clear();
    warnings_ = 0;
  }
  bool Succeeded() const { return warnings_ == 0 && last_ == texts::kFinished.ja; }

 private:
  std::string last_;
  int warnings_ = 0;
};

// WriteReport only stores the report; the robot sees it when ReadReport runs, which hands the
// stored report to HidExchange and fills the answer. A write therefore reaches the robot only once
// a read follows it.
class Bridge final : public HidDevice {
 public:
  explicit Bridge(sim::Robot* robot) : robot_(robot) {}
  bool WriteReport(const BridgeReport& report, int) override {
    pending_ = report;
    return true;
  }
  bool ReadReport(BridgeReport& report, int) override {
    return robot_->HidExchange(pending_.data(), report.data());
  }

 private:
  sim::Robot* robot_;
  BridgeReport pending_{};
};

// The second field of statm is resident pages, scaled by the page size in KiB (4096-byte pages
// give 4). An unreadable file gives 0.
long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Counts the entries in /proc/self/fd. If the directory cannot be opened the result is 0.
int OpenDescriptors() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++n;
    closedir(dir);
    n -= 3;  // ".", ".." and the directory's own descriptor
  }
  return n;
}

struct Image {
  std::vector<std::uint8_t> bytes;
};

// Keeps the image as a vector so that each write can get a fresh copy of it; false when the loader
// fails.
bool Load(const char* path, Image* image) {
  std::int32_t length = 0;
  const ImageBytes loaded = LoadMotImage(path, &length);
  if (!loaded) return false;
  image->bytes.assign(loaded.get(), loaded.get() + length);
  return true;
}

// Pads the image as a write does and compares only the non-blank blocks. A flash that ends before
// a block's end counts as not holding it.
bool FlashHolds(const std::vector<std::uint8_t>& flash, const Image& image) {
  const PaddedFirmware padded =
      PadFirmware(image.bytes.data(), static_cast<std::int32_t>(image.bytes.size()));
  for (std::int32_t a = 0; a < padded.length; a += BLOCK_SIZE) {
    const std::uint8_t* block = padded.bytes.get() + a;
    if (IsBlankBlock(padded.View(), static_cast<std::uint32_t>(a))) continue;
    if (static_cast<std::size_t>(a + BLOCK_SIZE) > flash.size() ||
        !std::equal(block, block + BLOCK_SIZE, flash.begin() + a)) {
      return false;
    }
  }
  return true;
}

// An unreadable file gives an empty vector, which holds no non-blank block.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Usage() {
  std::fprintf(stderr,
               "usage: soak_bench serial PORT KERNEL_DIR A.mot B.mot COUNT [FLASH_DUMP]\n"
               "       soak_bench hid KERNEL_DIR A.mot B.mot COUNT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage();
  // Any first word other than "serial" selects the in-process hid mode.
  const bool serial = args[0] == "serial";
  if ((serial && args.size() != 6 && args.size() != 7) || (!serial && args.size() != 5)) {
    return Usage();
  }
  // Index of KERNEL_DIR: after "serial PORT" it is 2, after "hid" it is 1; the firmware files and
  // COUNT follow it.
  const std::size_t base = serial ? 2 : 1;
  Image images[2];
  if (!Load(args[base + 1].c_str(), &images[0]) || !Load(args[base + 2].c_str(), &images[1])) {
    std::fprintf(stderr, "soak_bench: cannot read the firmware files\n");
    return 2;
  }
  const int count = std::atoi(args[base + 3].c_str());
  const std::string dump = serial && args.size() == 7 ? args[6] : std::string();

  Outcome outcome;
  SetFeedback(&outcome);
  WriteJob.kernelDirectory = std::filesystem::absolute(args[base]);
  // Used only in hid mode; serial writes go to a simulator in another process.
  sim::Robot robot;
  if (serial) {
    SetSerialPortPath(1, args[1]);
  } else {
    SetHidDeviceFinder([&robot] { return std::make_unique<Bridge>(&robot); });
  }

  std::printf("%6s %10s %6s %8s\n", "writes", "RSS KiB", "fds", "s/write");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= count; ++i) {
    // i % 2 alternates the images: write 1 takes B, write 2 takes A, so each write changes the
    // flash.
    const Image& image = images[i % 2];
    // WriteJob gets a new buffer for every write, built from the kept bytes.
    WriteJob.firmwareImage = std::make_unique<std::uint8_t[]>(image.bytes.size());
    std::copy(image.bytes.begin(), image.bytes.end(), WriteJob.firmwareImage.get());
    WriteJob.firmwareLength = static_cast<std::int32_t>(image.bytes.size());
    outcome.Clear();
    // Each write runs on its own thread and is joined at once, so the writes never overlap.
    std::thread worker(serial ? RunSerialWrite : RunHidWrite, nullptr);
    worker.join();
    // A serial run without FLASH_DUMP checks only the outcome.
    const bool held = serial ? dump.empty() || FlashHolds(ReadFile(dump), image)
                             : FlashHolds(robot.Flash(), image);
    if (!outcome.Succeeded() || !held) {
      std::fprintf(stderr, "soak_bench: write %d failed%s\n", i,
                   held ? "" : " (the flash does not hold the firmware)");
      return 1;
    }
    // Rows come after writes 1 and 10, every 50th, and the last; s/write is the time since the
    // start divided by the writes so far.
    if (i == 1 || i == 10 || i % 50 == 0 || i == count) {
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("%6d %10ld %6d %8.3f\n", i, ResidentKiB(), OpenDescriptors(), elapsed / i);
      std::fflush(stdout);
    }
  }
  SetFeedback(nullptr);
  std::printf("all %d writes succeeded\n", count);
  return 0;
}
