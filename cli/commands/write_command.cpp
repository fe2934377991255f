#include "commands/write_command.h"

#include <memory>
#include <set>

#include "commands/commands.h"
#include "commands/preflight.h"
#include "console/console.h"
#include "console/front_end.h"
#include "console/progress_bar.h"
#include "console/worker.h"
#include "flash/flash.h"
#include "image/image.h"
#include "job/job.h"
#include "link/hid.h"
#include "link/link_report.h"
#include "link/serial.h"

namespace kaviro::cli {

namespace {

Verbosity VerbosityOf(const Arguments& args) {
  return args.quiet ? Verbosity::kQuiet : args.verbose ? Verbosity::kVerbose : Verbosity::kNormal;
}

// One write in this process.
int WriteOne(const WriteSetup& setup, ImageBytes image) {
  const Arguments& args = *setup.args;
  std::int32_t portNumber = 0;
  // Registered last, so the number stands for this one port.
  if (!args.hid) SerialPortFromArgument(setup.ports.front(), &portNumber);
  const std::string device = !args.bridge.empty() ? args.bridge
                             : args.hid           ? std::string("USB HID")
                                                  : setup.ports.front();
  if (!args.bridge.empty()) {
    SetHidDeviceFinder([path = args.bridge] { return OpenSystemRobotHid(path); });
  }

  WriteJob.firmwareImage = std::move(image);
  WriteJob.firmwareLength = setup.firmwareLength;
  WriteJob.kernelDirectory = PathFromUtf8(setup.kernelDir);

  std::unique_ptr<FrontEnd> frontEnd;
  if (args.json) {
    frontEnd = std::make_unique<JsonFeedback>(portNumber, device, args.hid, setup.language,
                                              VerbosityOf(args));
  } else {
    const bool terminal = StandardStreamsAreTerminals() && EnableTerminalEscapes();
    auto console =
        std::make_unique<ConsoleFeedback>(portNumber, device, args.hid, setup.language,
                                          setup.firmwareLength, terminal, VerbosityOf(args));
    console->SetPlan(setup.plan);
    frontEnd = std::move(console);
  }
  SetFeedback(frontEnd.get());
  ResetLinkReport();
  const std::int64_t start = SteadyMs();
  RunWorker([&] {
    if (args.hid) {
      RunHidWrite(nullptr);
    } else {
      RunSerialWrite(nullptr);
    }
  });
  const std::int64_t milliseconds = SteadyMs() - start;
  SetFeedback(nullptr);
  WriteJob.firmwareImage.reset();

  WriteEnd end = Explain(frontEnd->Facts(), setup.language);
  // A bridge is known by the path the link opened, once it has opened one.
  const std::string opened = LastLinkReport().opened;
  end.device = args.hid && !opened.empty() ? opened : device;
  end.figures.blocks = setup.plan.writtenBlocks;
  end.figures.blankBlocks = setup.plan.blankBlocks;
  end.figures.bytes = std::int64_t{setup.plan.writtenBlocks} * BLOCK_SIZE;
  end.figures.milliseconds = milliseconds;
  frontEnd->End(end);
  return end.exitCode;
}

}  // namespace

int WriteCommand(const Arguments& args, Language language) {
  if (args.file.empty()) return UsageError("write", "no firmware file given");
  if (!args.hid && !args.watch && args.ports.empty()) {
    return UsageError("write", "give --port PORT (one or more), --port auto, --hid or --watch");
  }
  std::set<std::string> seen;
  for (const std::string& port : args.ports) {
    std::int32_t number = 0;
    if (port != "auto" && !SerialPortFromArgument(port, &number)) {
      return UsageError("write", "'" + port + "' names no serial port");
    }
    if (!seen.insert(port).second) return UsageError("write", "port '" + port + "' given twice");
  }

  // Everything that can be checked without the robot is, before the robot
  // is touched: the file, its size against the flash, the kernel file.
  Stop stop;
  ImageBytes image;
  WriteSetup setup;
  setup.args = &args;
  setup.language = language;
  if (!LoadFirmware(args.file, &image, &setup.firmwareLength, &stop)) {
    return ShowStop(stop, args.json, language);
  }
  setup.flashSize = args.flashSize.value_or(DefaultFlashSize());
  setup.plan = PlanImage(image.get(), setup.firmwareLength, setup.flashSize);
  if (!CheckFits(setup.plan, setup.flashSize, &stop)) return ShowStop(stop, args.json, language);
  KernelSearch kernel;
  if (!FindKernel(args.kernelDir, args.hid, &kernel, &stop)) {
    return ShowStop(stop, args.json, language);
  }
  setup.kernelDir = PathToUtf8(kernel.file.parent_path());
  if (args.watch) return WatchAndWrite(setup);
  setup.ports = args.ports;
  if (!ResolveAutoPort(&setup.ports, args.json, language, &stop)) {
    return ShowStop(stop, args.json, language);
  }
  // A record (--log) is kept by the child driver, also for one robot.
  if (setup.ports.size() > 1 || (!args.logFile.empty() && !args.hid)) {
    return WriteToSeveral(setup);
  }
  if (args.hid) setup.ports = {""};
  return WriteOne(setup, std::move(image));
}

}  // namespace kaviro::cli
