#include "write_command.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "commands.h"
#include "console.h"
#include "flash/flash.h"
#include "front_end.h"
#include "image/image.h"
#include "job/fine_timer.h"
#include "job/job.h"
#include "json.h"
#include "link/serial.h"
#include "ports.h"

namespace kaviro::cli {

namespace {

constexpr char kWriteUsage[] =
    "usage: kaviro-cli write FILE (--port PORT... | --port auto | --hid)\n"
    "                        [--kernel-dir DIR] [--json] [--lang ja|en]\n"
    "\n"
    "Writes the S-record firmware FILE into the robot's flash and verifies it.\n"
    "\n"
    "  --port PORT      the robot's serial port: a device path such as /dev/ttyUSB0\n"
    "                   (on Windows a COM number: 5 or COM5). Give it several times\n"
    "                   to write to several robots at once.\n"
    "  --port auto      the one USB-serial device there is (see kaviro-cli ports);\n"
    "                   stops when there is none or more than one\n"
    "  --hid            use the robot's USB HID bridge instead\n"
    "  --kernel-dir DIR where the kernel files write_19200_20100922.bin (serial) and\n"
    "                   write_20100628.bin (HID) lie; default: beside this program\n"
    "  --json           one JSON object per line for every step, for scripts\n"
    "  --lang ja|en     the language of the messages; default: the user's locale\n"
    "\n"
    "On a terminal a progress line shows the step, the bytes done and the time\n"
    "left; otherwise each step is printed on its own line. Failures go to stderr.\n"
    "Exit status: 0 written and verified, 1 failed, 2 usage or unreadable FILE,\n"
    "130 interrupted (Ctrl-C aborts the write at its next exchange with the robot).\n";

// How often the waiting thread looks for Ctrl-C.
constexpr auto kInterruptPoll = std::chrono::milliseconds(50);

int UsageError(const std::string& problem) {
  std::fprintf(stderr, "kaviro-cli write: %s\n%s", problem.c_str(), kWriteUsage);
  return kExitUsage;
}

// An error after the options were understood: on stderr, and for a script
// reading --json also as the end event.
int StopBeforeWriting(const WriteOptions& options, const std::string& message) {
  std::fprintf(stderr, "kaviro-cli: %s\n", message.c_str());
  if (options.json) {
    WriteEnd end;
    end.exitCode = kExitUsage;
    end.text = message;
    std::printf("%s\n", JsonEndLine(end).c_str());
  }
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
    // For the whole write, so that every exit path ends it.
    const FineTimer timer;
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

// Replaces "auto" by the one USB-serial device. False (after saying why)
// when there is none or more than one.
bool ResolveAutoPort(WriteOptions* options, std::string* problem) {
  for (std::string& port : options->ports) {
    if (port != "auto") continue;
    const std::vector<SerialPortInfo> candidates = UsbSerialCandidates();
    if (candidates.size() != 1) {
      *problem = candidates.empty()
                     ? "--port auto: no USB-serial device found; connect the robot or give "
                       "--port PORT (kaviro-cli ports lists the ports)"
                     : "--port auto: " + std::to_string(candidates.size()) +
                           " USB-serial devices found; choose one with --port:";
      for (const SerialPortInfo& candidate : candidates) *problem += "\n  " + Describe(candidate);
      return false;
    }
    port = candidates.front().name;
    if (options->json) {
      std::printf("%s\n", JsonObject().Add("event", "port").Add("port", port).Text().c_str());
    } else {
      std::fprintf(stderr, "kaviro-cli: --port auto: %s\n", Describe(candidates.front()).c_str());
    }
  }
  return true;
}

// One write in this process.
int WriteOne(const WriteOptions& options, std::int32_t portNumber, ImageBytes image,
             std::int32_t length) {
  WriteJob.firmwareImage = std::move(image);
  WriteJob.firmwareLength = length;
  if (!options.kernelDir.empty()) WriteJob.kernelDirectory = PathFromUtf8(options.kernelDir);

  std::unique_ptr<FrontEnd> frontEnd;
  if (options.json) {
    frontEnd = std::make_unique<JsonFeedback>(portNumber, options.language);
  } else {
    const bool bar = StandardStreamsAreTerminals() && EnableTerminalEscapes();
    frontEnd = std::make_unique<ConsoleFeedback>(portNumber, options.language, length, bar);
  }
  SetFeedback(frontEnd.get());
  const bool aborted = RunWorker(options.hid);
  SetFeedback(nullptr);
  WriteJob.firmwareImage.reset();

  WriteEnd end;
  const std::vector<std::string> warnings = frontEnd->Warnings();
  if (aborted) {
    end.result = WriteEnd::Result::kAborted;
    end.exitCode = kExitAborted;
    end.text = InLanguage(Say(texts::kAborted), options.language);
  } else if (frontEnd->Succeeded()) {
    end.result = WriteEnd::Result::kWritten;
    end.exitCode = kExitOk;
  } else {
    end.text = warnings.empty() ? std::string() : warnings.back();
    // The robot's texts do not say why a port did not open; the system does.
    if (!options.hid && !warnings.empty() &&
        warnings.back() == InLanguage(Say(texts::kRobotNotFound), options.language)) {
      end.reason = LastSerialError();
    }
  }
  frontEnd->End(end);
  return end.exitCode;
}

}  // namespace

int WriteCommand(const std::vector<std::string>& args) {
  WriteOptions options;
  options.language = SystemLanguage();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "-h" || arg == "--help") {
      std::fputs(kWriteUsage, stdout);
      return kExitOk;
    } else if (arg == "--port" && hasValue) {
      options.ports.push_back(args[++i]);
    } else if (arg == "--kernel-dir" && hasValue) {
      options.kernelDir = args[++i];
    } else if (arg == "--lang" && hasValue) {
      if (!ParseLanguage(args[++i], &options.language)) {
        return UsageError("--lang takes ja or en, not '" + args[i] + "'");
      }
    } else if (arg == "--hid") {
      options.hid = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (options.file.empty() && !arg.empty() && arg[0] != '-') {
      options.file = arg;
    } else {
      return UsageError("unexpected argument '" + arg + "'");
    }
  }
  if (options.file.empty()) return UsageError("no firmware file given");
  if (options.hid == !options.ports.empty()) {
    return UsageError("give --port PORT (one or more) or --hid");
  }
  if (!options.kernelDir.empty()) {
    // The worker changes the current directory, so anchor a relative one now.
    std::error_code ignored;
    options.kernelDir =
        PathToUtf8(std::filesystem::absolute(PathFromUtf8(options.kernelDir), ignored));
  }

  std::string problem;
  if (!ResolveAutoPort(&options, &problem)) return StopBeforeWriting(options, problem);
  std::set<std::string> seen;
  std::int32_t portNumber = 0;
  for (const std::string& port : options.ports) {
    if (!SerialPortFromArgument(port, &portNumber)) {
      return UsageError("'" + port + "' names no serial port");
    }
    if (!seen.insert(port).second) return UsageError("port '" + port + "' given twice");
  }

  std::int32_t length = 0;
  MotLoadError error;
  ImageBytes image = LoadMotImage(PathFromUtf8(options.file), &length, &error);
  if (!image) {
    return StopBeforeWriting(options,
                             "cannot read '" + options.file + "': " + MotLoadErrorText(error));
  }
  // A file without a single data record (a log or a binary picked by
  // mistake) loads as an empty image: writing it would erase the robot,
  // write nothing and still end with "The firmware has been written.".
  if (length == 0) {
    return StopBeforeWriting(
        options, "'" + options.file + "' holds no S1, S2 or S3 record: nothing to write");
  }
  if (options.ports.size() > 1) return WriteToSeveral(options, length);
  // Registered last, so the number stands for this one port.
  if (!options.hid) SerialPortFromArgument(options.ports.front(), &portNumber);
  return WriteOne(options, portNumber, std::move(image), length);
}

}  // namespace kaviro::cli
