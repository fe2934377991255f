// kaviro-cli check: what a write needs, tried without erasing anything.
#include <memory>

#include "commands/commands.h"
#include "commands/preflight.h"
#include "console/console.h"
#include "console/front_end.h"
#include "console/worker.h"
#include "flash/boot_sync.h"
#include "flash/flash.h"
#include "job/job.h"
#include "link/hid.h"
#include "link/link_report.h"
#include "link/link_session.h"
#include "link/serial.h"
#include "report/json_line.h"
#include "report/link_words.h"
#include "report/output.h"
#include "report/texts.h"

namespace kaviro::cli {

namespace {

// Says one finding: a line for people, or an event for scripts.
class Findings {
 public:
  // Both settings are fixed when the object is built, so every finding of one check comes out in
  // the same form and the same language.
  Findings(bool json, Language language) : json_(json), language_(language) {}

  // With JSON the event carries the item, ok as 1 or 0 and the translated text, and the keys of
  // extra are merged in with update. For people, the ok or fail word is put before the text, and
  // the line goes to stdout on success or to stderr on failure.
  void Report(const std::string& item, bool ok, const Message& text,
              const Json& extra = Json::object()) {
    const std::string shown = InLanguage(text, language_);
    if (json_) {
      Json object = {{"event", "check"}, {"item", item}, {"ok", ok ? 1 : 0}, {"text", shown}};
      object.update(extra);
      PrintLine(stdout, JsonLine(object));
    } else {
      PrintLine(
          ok ? stdout : stderr,
          InLanguage(kaviro::Say(ok ? texts::kCheckOk : texts::kCheckFail), language_) + shown);
    }
  }
  // Detail lines are only for people. In JSON mode they are dropped, because the event already
  // carries the fields a script needs.
  void More(const std::string& line) {
    if (!json_) PrintLine(stderr, line);
  }
  // The last event for a script; the exit status passed through.
  int End(const char* result, int exitCode) {
    if (json_) {
      PrintLine(stdout, JsonLine({{"event", "end"}, {"result", result}, {"exit", exitCode}}));
    }
    return exitCode;
  }

 private:
  const bool json_;
  const Language language_;
};

// Opens the port or bridge once and closes it; false with the link's report.
bool Opens(const Arguments& args, std::int32_t port) {
  // The link report is cleared first so that LastLinkReport, which OpenFailure reads, describes
  // this attempt and not an earlier one.
  ResetLinkReport();
  if (args.hid) {
    HidHandle bridge;
    // Only a return of exactly 1 counts as the bridge opening; any other value fails the check.
    return FindRobotHid(&bridge) == 1;
  }
  SerialHandle handle;
  return OpenComPort(true, &handle, port, nullptr);
}

// The explanation a write would give for a port that does not open.
WriteEnd OpenFailure(const Arguments& args, const std::string& device, Language language) {
  // The facts are filled in as a write that failed at the connect stage would fill them, so
  // Explain gives the same reason and line that a write would print.
  WriteFacts facts;
  facts.hid = args.hid;
  facts.stage = Stage::kConnect;
  facts.failure = kaviro::Say(texts::kRobotNotFound);
  facts.link = LastLinkReport();
  facts.device = device;
  return Explain(facts, language);
}

// The check's line for a port or bridge that did not open: missing, or
// there and refused.
Message OpenFailureHeadline(bool hid, bool absent, const std::string& device) {
  // absent is true only when the explained reason is kNotFound. Every other reason is reported as
  // a device that is there but refused to open.
  if (hid) return kaviro::Say(absent ? texts::kCheckBridgeNotFound : texts::kCheckBridgeCannotOpen);
  if (absent) return kaviro::Say(texts::kCheckNotFound, device.c_str());
  return kaviro::Say(texts::kCheckCannotOpen, device.c_str());
}

}  // namespace

int CheckCommand(const Arguments& args, Language language) {
  // Without --hid exactly one port must be named, because check probes a single robot. "-p auto"
  // counts as one entry and is resolved next.
  if (!args.hid && args.ports.size() != 1) {
    return UsageError("check", Say(texts::kGiveOnePort), language);
  }
  std::vector<std::string> ports = args.ports;
  Stop stop;
  // "auto" is replaced here by the single USB-serial device. When there are none or several, the
  // check ends with that stop before anything is opened.
  if (!ResolveAutoPort(&ports, args.json, language, &stop))
    return ShowStop(stop, args.json, language);
  std::int32_t portNumber = 0;
  // On success portNumber holds the number that the serial open needs. A name that cannot be
  // turned into a serial port is a usage error.
  if (!args.hid && !SerialPortFromArgument(ports.front(), &portNumber)) {
    return UsageError("check", Say(texts::kNamesNoSerialPort, ports.front().c_str()), language);
  }
  const std::string device = args.hid ? std::string("USB HID") : ports.front();
  Findings findings(args.json, language);
  bool usable = true;

  // 1. The port or bridge.
  const bool opens = Opens(args, portNumber);
  // Other holders are looked for only after a serial port opened; for HID, or a failed open, the
  // list stays empty. This gives three cases: opened and held by no one else, opened but shared,
  // or not opened.
  const std::vector<DeviceHolder> others =
      opens && !args.hid ? OtherProgramsOnPort(ports.front()) : std::vector<DeviceHolder>{};
  if (opens && others.empty()) {
    findings.Report("port", true,
                    args.hid ? kaviro::Say(texts::kCheckBridgeOpens)
                             : kaviro::Say(texts::kCheckPortOpens, device.c_str()),
                    Json{{"device", device}});
  } else if (opens) {
    // A shared line is no port to write through: another program's bytes
    // would mix with the write's.
    usable = false;
    // The JSON event names only the first holder, while the lines for people list every holder.
    const Json extra = {{"device", device},
                        {"reason", "port-shared"},
                        {"holder_pid", others.front().pid},
                        {"holder", others.front().name}};
    findings.Report("port", false, kaviro::Say(texts::kCheckShared, device.c_str()), extra);
    for (const DeviceHolder& holder : others) {
      findings.More(InLanguage(kaviro::Say(texts::kCheckAlsoOpen, holder.name.c_str(), holder.pid),
                               language));
    }
    findings.More(InLanguage(kaviro::Say(texts::kCheckCloseShared), language));
  } else {
    usable = false;
    // Explain turns the link report that Opens left behind into a reason and a line. The errno and
    // the first holder from that report become JSON fields only when they are present.
    const WriteEnd end = OpenFailure(args, device, language);
    Json extra = {{"device", device}, {"reason", ReasonId(end.reason)}};
    if (end.link.errorNumber) extra["errno"] = end.link.errorNumber;
    if (!end.link.holders.empty()) {
      extra["holder_pid"] = end.link.holders.front().pid;
      extra["holder"] = end.link.holders.front().name;
    }
    findings.Report("port", false,
                    OpenFailureHeadline(args.hid, end.reason == Reason::kNotFound, device), extra);
    findings.More("      " + end.line);
  }

  // 2. The kernel file of the link.
  KernelSearch kernel;
  Stop missing;
  // The kernel is looked for even when the port failed, so a single run reports both problems.
  if (FindKernel(args.kernelDir, args.hid, &kernel, &missing)) {
    const std::string path = PathToUtf8(kernel.file);
    const std::string size = std::to_string(kernel.size);
    findings.Report("kernel", true,
                    kaviro::Say(texts::kCheckKernelFound, path.c_str(), size.c_str()),
                    Json{{"path", path}, {"size", static_cast<std::int64_t>(kernel.size)}});
  } else {
    usable = false;
    // The first stop line becomes the finding itself. The remaining lines, such as the folders
    // tried and what to do, are shown only to people, indented.
    findings.Report("kernel", false, missing.lines.front(),
                    Json{{"reason", ReasonId(missing.reason)}});
    for (std::size_t i = 1; i < missing.lines.size(); ++i) {
      findings.More("      " + InLanguage(missing.lines[i], language));
    }
  }

  // The robot is never probed when the port or the kernel failed, and the check ends with
  // kExitUntouched.
  if (!usable) {
    findings.Report("robot", false, kaviro::Say(texts::kCheckRobotSkipped));
    return findings.End("unusable", kExitUntouched);
  }

  // 3. The robot in boot mode, through the same synchronisation a write
  // makes; the unanswered attempts show as they come.
  JsonFeedback jsonFeedback(portNumber, device, args.hid, language, Verbosity::kNormal);
  ConsoleFeedback consoleFeedback(portNumber, device, args.hid, language, 0, false,
                                  Verbosity::kNormal);
  // Both front ends are built, but only the one chosen by --json receives the probe's status and
  // progress.
  FrontEnd* feedback = args.json ? static_cast<FrontEnd*>(&jsonFeedback) : &consoleFeedback;
  // The probe runs as a write of its own: its record, front end and link.
  WriteJobRecord job;
  // The link shares the job's abort flag, so an abort set on the record reaches the link's
  // exchanges.
  LinkSession link(&job.abort);
  const WriteContext probing{&job, feedback, &link};
  feedback->WatchLink(&link);
  feedback->SetStatus(args.hid ? kaviro::Say(texts::kSyncing)
                               : kaviro::Say(texts::kSyncAttempt, 1));
  feedback->ResetProgress(SYNC_PROGRESS_RANGE, 1);
  Probe probe;
  job.busy.store(1);
  const bool aborted = RunWorker(
      probing, [&] { probe = args.hid ? ProbeHidRobot(probing) : ProbeSerialRobot(probing); });
  job.busy.store(0);

  // An abort can show up either as RunWorker's return value or as the probe's own result, and both
  // are treated the same way. This is checked before the switch, so the switch never sees
  // kAborted.
  if (aborted || probe.result == ProbeResult::kAborted) {
    findings.Report("robot", false, kaviro::Say(texts::kAborted));
    return findings.End("aborted", kExitAborted);
  }
  // kAnswered is the only outcome that returns kExitOk. No answer and a wrong answer both give
  // kExitFailed, each with its own reason id.
  switch (probe.result) {
    case ProbeResult::kAnswered:
      findings.Report("robot", true, kaviro::Say(texts::kCheckRobotAnswered, probe.attempts),
                      Json{{"attempts", probe.attempts}});
      findings.Report("ready", true, kaviro::Say(texts::kCheckAllWell));
      return findings.End("ready", kExitOk);
    case ProbeResult::kNoAnswer:
      findings.Report("robot", false, kaviro::Say(texts::kCheckRobotSilent, probe.attempts),
                      Json{{"reason", ReasonId(Reason::kNoAnswer)}, {"attempts", probe.attempts}});
      // The first hint names the bridge or the port, depending on the link, followed by power and
      // cable. The hint about another program is added only for serial.
      for (const Text* item : {args.hid ? &texts::kCheckRightBridge : &texts::kCheckRightPort,
                               &texts::kCheckPowered, &texts::kCheckCable}) {
        findings.More(InLanguage(kaviro::Say(*item), language));
      }
      if (!args.hid) findings.More(InLanguage(kaviro::Say(texts::kCheckOtherProgram), language));
      return findings.End("no-answer", kExitFailed);
    case ProbeResult::kWrongAnswer:
      findings.Report("robot", false, kaviro::Say(texts::kCheckRobotWrong),
                      Json{{"reason", ReasonId(Reason::kWrongAnswer)}});
      return findings.End("wrong-answer", kExitFailed);
    // Any other result is a failure of the link. The link's own report chooses the reason:
    // kLinkLost when its fault is kGone, kIoError otherwise. The system's words are added only
    // when the report has a description.
    default: {
      const LinkReport report = link.Report();
      const Message words =
          report.Describe().empty() ? Message{} : Compose(texts::kSystemWords, {LinkWords(report)});
      findings.Report(
          "robot", false, Compose(texts::kCheckRobotLost, {words}),
          Json{{"reason", ReasonId(report.fault == LinkFault::kGone ? Reason::kLinkLost
                                                                    : Reason::kIoError)}});
      return findings.End("failed", kExitFailed);
    }
  }
}

}  // namespace kaviro::cli
