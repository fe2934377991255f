#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "commands.h"
#include "console.h"
#include "console_feedback.h"
#include "flash/flash.h"
#include "image/image.h"
#include "job/job.h"
#include "link/serial.h"

namespace kaviro::cli {

namespace {

constexpr char kWriteUsage[] =
    "usage: kaviro-cli write FILE (--port PORT | --hid) [--kernel-dir DIR]\n"
    "\n"
    "Writes the S-record firmware FILE into the robot's flash and verifies it.\n"
    "\n"
    "  --port PORT      the robot's serial port: a device path such as /dev/ttyUSB0\n"
    "                   (on Windows a COM number: 5 or COM5)\n"
    "  --hid            use the robot's USB HID bridge instead\n"
    "  --kernel-dir DIR where the kernel files write_19200_20100922.bin (serial) and\n"
    "                   write_20100628.bin (HID) lie; default: beside this program\n"
    "\n"
    "Each step is printed on its own line; a failure is printed on stderr.\n"
    "Exit status: 0 written and verified, 1 failed, 2 usage or unreadable FILE,\n"
    "130 interrupted (Ctrl-C aborts the write at its next exchange with the robot).\n";

// How often the waiting thread looks for Ctrl-C.
constexpr auto kInterruptPoll = std::chrono::milliseconds(50);

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "kaviro-cli write: %s\n%s", problem.c_str(), kWriteUsage);
  return kExitUsage;
}

// Runs the procedure on a worker thread as the dialog does, and turns
// Ctrl-C into the Abort command on this thread once the write is running.
// True when the write was aborted.
bool RunWorker(bool hid) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  InterruptWatch interrupts;
  std::thread worker([&] {
    if (hid) {
      RunHidWrite(nullptr);
    } else {
      RunSerialWrite(nullptr);
    }
    std::lock_guard lock(mutex);
    done = true;
    ended.notify_all();
  });
  bool aborted = false;
  std::unique_lock lock(mutex);
  while (!ended.wait_for(lock, kInterruptPoll, [&] { return done; })) {
    // Before the worker's first step an abort would be cleared again.
    if (!aborted && interrupts.Raised() && WriteJob.busy.load() == 1) {
      lock.unlock();
      AbortWrite();
      aborted = true;
      lock.lock();
    }
  }
  lock.unlock();
  worker.join();
  return aborted;
}

}  // namespace

int WriteCommand(const std::vector<std::string>& args) {
  std::string file, port, kernelDir;
  bool hid = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      std::fputs(kWriteUsage, stdout);
      return kExitOk;
    } else if (arg == "--port" && i + 1 < args.size()) {
      port = args[++i];
    } else if (arg == "--kernel-dir" && i + 1 < args.size()) {
      kernelDir = args[++i];
    } else if (arg == "--hid") {
      hid = true;
    } else if (file.empty() && !arg.empty() && arg[0] != '-') {
      file = arg;
    } else {
      return UsageError("unexpected argument '" + arg + "'");
    }
  }
  if (file.empty()) return UsageError("no firmware file given");
  if (hid == !port.empty()) return UsageError("give exactly one of --port PORT and --hid");

  std::int32_t portNumber = 0;
  if (!hid && !SerialPortFromArgument(port, &portNumber)) {
    return UsageError("'" + port + "' names no serial port");
  }

  std::int32_t length = 0;
  MotLoadError error;
  ImageBytes image = LoadMotImage(PathFromUtf8(file), &length, &error);
  if (!image) {
    std::fprintf(stderr, "kaviro-cli: cannot read '%s': %s\n", file.c_str(),
                 MotLoadErrorText(error).c_str());
    return kExitUsage;
  }
  WriteJob.firmwareImage = std::move(image);
  WriteJob.firmwareLength = length;
  if (!kernelDir.empty()) {
    // The worker changes the current directory, so anchor a relative one now.
    std::error_code ignored;
    WriteJob.kernelDirectory = std::filesystem::absolute(PathFromUtf8(kernelDir), ignored);
  }

  ConsoleFeedback feedback(portNumber, StandardStreamsAreTerminals());
  SetFeedback(&feedback);
  const bool aborted = RunWorker(hid);
  feedback.Close();
  SetFeedback(nullptr);
  WriteJob.firmwareImage.reset();

  if (aborted) return kExitAborted;
  if (feedback.Succeeded()) return kExitOk;
  const std::vector<Message> warnings = feedback.Warnings();
  const std::string reason = LastSerialError();
  if (!hid && !warnings.empty() && warnings.back().ja == texts::kRobotNotFound.ja &&
      !reason.empty()) {
    std::fprintf(stderr, "kaviro-cli: %s\n", reason.c_str());
  }
  return kExitFailed;
}

}  // namespace kaviro::cli
