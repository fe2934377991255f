/*
 * Runs the write command: WriteCommand first checks everything that needs no robot (ports named
 * once and well formed, the firmware against the flash size, the kernel file), stopping with a
 * usage error or a Stop before any robot is touched. The results go into a WriteSetup, which is
 * handed to the watch, to WriteToSeveral for several ports or a --log record, or to WriteOne.
 * WriteOne builds a OneWrite, opens the trace file if asked, picks a JSON or console front end and
 * runs the write on a worker that passes interrupts to that front end.
 */
#include "commands/write_command.h"

#include <memory>
#include <set>

#include "commands/commands.h"
#include "commands/preflight.h"
#include "console/console.h"
#include "console/front_end.h"
#include "console/trace_file.h"
#include "console/worker.h"
#include "flash/flash.h"
#include "image/image.h"
#include "job/job.h"
#include "link/hid.h"
#include "link/serial.h"
#include "report/texts.h"
#include "report/write_driver.h"

namespace kaviro::cli {

namespace {

Verbosity VerbosityOf(const Arguments& args) {
  // Quiet wins when both --quiet and --verbose are given.
  return args.quiet ? Verbosity::kQuiet : args.verbose ? Verbosity::kVerbose : Verbosity::kNormal;
}

// One write in this process.
int WriteOne(const WriteSetup& setup, ImageBytes image) {
  const Arguments& args = *setup.args;
  // Stays 0 with --hid; for a serial port it is read from the one port this write has.
  std::int32_t portNumber = 0;
  // Registered last, so the number stands for this one port.
  if (!args.hid) SerialPortFromArgument(setup.ports.front(), &portNumber);
  OneWrite write;
  write.hid = args.hid;
  // The name shown for the robot: the --bridge path, else "USB HID", else the serial port's name.
  write.device = !args.bridge.empty() ? args.bridge
                 : args.hid           ? std::string("USB HID")
                                      : setup.ports.front();
  // With --bridge, the HID finder opens that path instead of searching for a bridge.
  if (!args.bridge.empty()) {
    SetHidDeviceFinder([path = args.bridge] { return OpenSystemRobotHid(path); });
  }
  write.firmware = std::move(image);
  write.firmwareLength = setup.firmwareLength;
  write.plan = setup.plan;
  write.kernelDirectory = PathFromUtf8(setup.kernelDir);
  write.language = setup.language;
  // True only when the flash size is above the default.
  write.flashLimitRaised = setup.flashSize > DefaultFlashSize();
  // Declared outside the block so the file outlives RunOneWrite, since write.trace holds only a
  // raw pointer to it.
  std::unique_ptr<TraceFile> trace;
  if (!args.traceFile.empty()) {
    std::string error;
    trace = TraceFile::Open(PathFromUtf8(args.traceFile), &error);
    // An unwritable trace file stops the command before the robot is touched, naming the file and
    // the system's error.
    if (!trace) {
      Stop stop;
      stop.reason = Reason::kTraceUnwritable;
      stop.lines.push_back(Say(texts::kCannotWrite, args.traceFile.c_str(), error.c_str()));
      return ShowStop(stop, args.json, setup.language);
    }
    write.trace = trace.get();
  }

  std::unique_ptr<FrontEnd> frontEnd;
  if (args.json) {
    frontEnd = std::make_unique<JsonFeedback>(portNumber, write.device, args.hid, setup.language,
                                              VerbosityOf(args));
  } else {
    // The redrawn bar needs both streams on a terminal and working escapes; otherwise the console
    // front end prints lines.
    const bool terminal = StandardStreamsAreTerminals() && EnableTerminalEscapes();
    auto console =
        std::make_unique<ConsoleFeedback>(portNumber, write.device, args.hid, setup.language,
                                          setup.firmwareLength, terminal, VerbosityOf(args));
    console->SetPlan(setup.plan);
    frontEnd = std::move(console);
  }
  // The lambda holds a raw pointer; frontEnd stays alive until RunOneWrite has returned.
  FrontEnd* shown = frontEnd.get();
  const WriteEnd end = RunOneWrite(
      std::move(write), *frontEnd, [shown](const WriteContext& context, const auto& procedure) {
        RunWorker(context, procedure, [shown](Interrupt which) { shown->NoteInterrupt(which); });
      });
  return end.exitCode;
}

}  // namespace

int WriteCommand(const Arguments& args, Language language) {
  // The file comes first, then the ports, so that a missing file is reported even when ports are
  // missing too.
  if (args.file.empty()) return UsageError("write", Say(texts::kNoFirmwareFile), language);
  if (!args.hid && !args.watch && args.ports.empty()) {
    return UsageError("write", Say(texts::kGivePorts), language);
  }
  // Rejects a port named twice, "auto" included; "auto" itself skips the serial-port name check.
  std::set<std::string> seen;
  for (const std::string& port : args.ports) {
    std::int32_t number = 0;
    if (port != "auto" && !SerialPortFromArgument(port, &number)) {
      return UsageError("write", Say(texts::kNamesNoSerialPort, port.c_str()), language);
    }
    if (!seen.insert(port).second) {
      return UsageError("write", Say(texts::kPortGivenTwice, port.c_str()), language);
    }
  }

  // Everything that can be checked without the robot is, before the robot
  // is touched: the file, its size against the flash, the kernel file.
  Stop stop;
  WriteSetup setup;
  setup.args = &args;
  setup.language = language;
  // Without --flash-size the default flash size is used.
  setup.flashSize = args.flashSize.value_or(DefaultFlashSize());
  OneWrite checked;
  if (!CheckFirmware(args.file, setup.flashSize, args.ignoreChecksums, Audience::kCommandLine,
                     &checked, &stop)) {
    return ShowStop(stop, args.json, language);
  }
  ImageBytes image = std::move(checked.firmware);
  setup.firmwareLength = checked.firmwareLength;
  setup.plan = checked.plan;
  KernelSearch kernel;
  if (!FindKernel(args.kernelDir, args.hid, &kernel, &stop)) {
    return ShowStop(stop, args.json, language);
  }
  // The folder the kernel file was found in, not necessarily --kernel-dir itself.
  setup.kernelDir = PathToUtf8(kernel.file.parent_path());
  // The watch returns here, before any port is resolved, so its setup has no ports.
  if (args.watch) return WatchAndWrite(setup);
  setup.ports = args.ports;
  // Replaces "auto" with real port names, which may make the list longer or stop the command.
  if (!ResolveAutoPort(&setup.ports, args.json, language, &stop)) {
    return ShowStop(stop, args.json, language);
  }
  if (!args.hid) WarnOfOtherPrograms(setup.ports, language);
  // Checked on the resolved list, so that the number of ports is final.
  if (setup.ports.size() > 1 && !args.traceFile.empty()) {
    return UsageError("write", Say(texts::kTraceOneRobot), language);
  }
  // The bridge at --bridge PATH, or "" for the one --hid finds.
  if (args.hid) setup.ports = {args.bridge};
  // A record (--log) is kept by the child driver, also for one robot.
  if (setup.ports.size() > 1 || !args.logFile.empty()) return WriteToSeveral(setup);
  // The image is moved only here; the several-robot paths are given the file name instead and read
  // it themselves.
  return WriteOne(setup, std::move(image));
}

}  // namespace kaviro::cli
