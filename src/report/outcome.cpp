#include "report/outcome.h"

#include "report/device_group.h"
#include "report/texts.h"

namespace kaviro::cli {

namespace {

// The reason id of a failure, from the write's message, its last status and
// what the link saw last.
std::string ReasonOf(const WriteFacts& facts) {
  const Text* failure = facts.failure ? facts.failure->source : nullptr;
  const LinkReport& link = facts.link;
  if (failure == &texts::kKernelUnreadable) return "kernel-file-missing";
  if (failure == &texts::kFirmwareUnreadable) return "no-memory";
  const bool opening = failure == &texts::kRobotNotFound;
  if (opening || link.last == LinkOutcome::kFailed) {
    switch (link.fault) {
      case LinkFault::kNotFound:
        return "not-found";
      case LinkFault::kPermission:
        return "permission-denied";
      case LinkFault::kBusy:
        return "port-busy";
      case LinkFault::kNotSerial:
        return "not-a-serial-port";
      case LinkFault::kGone:
        return "link-lost";
      case LinkFault::kOther:
        return "io-error";
      case LinkFault::kNone:
        if (opening) return "not-found";
        break;
    }
  }
  const bool silent = link.last == LinkOutcome::kSilent;
  if (failure == &texts::kTimedOut || silent) return "no-answer";
  if (failure == &texts::kWriteFailedPadded) {
    return facts.lastStatus.source == &texts::kAnswerWrong ? "wrong-answer" : "write-refused";
  }
  if (failure == &texts::kVerifyFailed) return "verify-mismatch";
  return "wrong-answer";
}

Message ReasonPhrase(const std::string& reason) {
  const Text* text = &texts::kReasonWrongAnswer;
  if (reason == "no-answer") text = &texts::kReasonNoAnswer;
  if (reason == "write-refused") text = &texts::kReasonWriteRefused;
  if (reason == "verify-mismatch") text = &texts::kReasonVerifyMismatch;
  if (reason == "link-lost") text = &texts::kReasonLinkLost;
  if (reason == "io-error") text = &texts::kReasonIoError;
  if (reason == "not-found") text = &texts::kReasonNotFound;
  if (reason == "permission-denied") text = &texts::kReasonPermission;
  if (reason == "port-busy") text = &texts::kReasonBusy;
  if (reason == "not-a-serial-port") text = &texts::kReasonNotSerial;
  if (reason == "kernel-file-missing") text = &texts::kReasonKernelFile;
  if (reason == "no-memory") text = &texts::kReasonNoMemory;
  return Say(*text);
}

Message StatePhrase(RobotState state) {
  switch (state) {
    case RobotState::kUntouched:
      return Say(texts::kStateUntouched);
    case RobotState::kBootNotErased:
      return Say(texts::kStateBootNotErased);
    case RobotState::kWrittenInBoot:
      return Say(texts::kStateWrittenInBoot);
    case RobotState::kMayBeErased:
    case RobotState::kWritten:
      break;
  }
  return Say(texts::kStateMayBeErased);
}

Message NextStep(const WriteFacts& facts, const std::string& reason, RobotState state) {
  if (state == RobotState::kWrittenInBoot) return Say(texts::kNextPowerCycle);
  if (reason == "no-answer") {
    return facts.stage == Stage::kSync ? Say(texts::kNextSeeChecklist)
                                       : Say(texts::kNextCheckCable);
  }
  if (reason == "link-lost") return Say(texts::kNextReconnect);
  if (reason == "io-error" || reason == "wrong-answer") return Say(texts::kNextCheckCable);
  if (reason == "permission-denied") {
    if (facts.hid) return Say(texts::kNextUdevRule);
    const std::optional<std::string> owner =
        DeviceGroup(facts.link.device.empty() ? facts.device : facts.link.device);
    if (owner && owner->empty()) return Say(texts::kNextNoGroup);
    const std::string group = owner.value_or("dialout");
    return Say(texts::kNextJoinGroup, group.c_str(), group.c_str());
  }
  if (reason == "port-busy") {
    if (!facts.link.holders.empty()) {
      const DeviceHolder& holder = facts.link.holders.front();
      return Say(texts::kNextCloseHolder, holder.name.c_str(), holder.pid);
    }
    return Say(texts::kNextCloseOther);
  }
  const bool web = facts.audience == Audience::kWebPage;
  if (reason == "not-found") {
    if (facts.hid) return Say(web ? texts::kNextCheckBridgeWeb : texts::kNextCheckBridge);
    return Say(web ? texts::kNextCheckPortWeb : texts::kNextCheckPort);
  }
  if (reason == "not-a-serial-port") return Say(texts::kNextGiveSerialPort);
  if (reason == "kernel-file-missing") {
    return Say(web ? texts::kNextKernelFilesWeb : texts::kNextKernelFiles);
  }
  return Say(texts::kNextWriteAgain);
}

// The system's words belong on the line where the link's failure is the reason.
bool ShowsSystemWords(const std::string& reason) {
  return reason == "link-lost" || reason == "io-error" || reason == "not-found" ||
         reason == "permission-denied" || reason == "port-busy" || reason == "not-a-serial-port";
}

std::int64_t AddressOf(const WriteFacts& facts) {
  const Text* failure = facts.failure ? facts.failure->source : nullptr;
  if (failure == &texts::kWriteFailedPadded || failure == &texts::kWriteFailedZeros ||
      failure == &texts::kEchoMissing) {
    return facts.failure->number;
  }
  const bool located = facts.stage == Stage::kKernel || facts.stage == Stage::kWrite ||
                       facts.stage == Stage::kVerify;
  return located ? facts.address : -1;
}

std::vector<std::string> Checklist(const WriteFacts& facts, Language language) {
  const bool hid = facts.hid;
  const bool web = facts.audience == Audience::kWebPage;
  const Text* right = hid ? (web ? &texts::kCheckRightBridgeWeb : &texts::kCheckRightBridge)
                          : (web ? &texts::kCheckRightPortWeb : &texts::kCheckRightPort);
  std::vector<std::string> lines;
  for (const Text* item : {right, &texts::kCheckPowered, &texts::kCheckCable}) {
    lines.push_back(InLanguage(Say(*item), language));
  }
  if (!hid) lines.push_back(InLanguage(Say(texts::kCheckOtherProgram), language));
  return lines;
}

}  // namespace

const char* RobotStateId(RobotState state) {
  switch (state) {
    case RobotState::kUntouched:
      return "untouched";
    case RobotState::kBootNotErased:
      return "boot-mode";
    case RobotState::kMayBeErased:
      return "may-be-erased";
    case RobotState::kWrittenInBoot:
      return "written-boot-mode";
    case RobotState::kWritten:
      return "written";
  }
  return "untouched";
}

const char* ResultName(WriteEnd::Result result) {
  switch (result) {
    case WriteEnd::Result::kWritten:
      return "written";
    case WriteEnd::Result::kAborted:
      return "aborted";
    case WriteEnd::Result::kFailed:
      break;
  }
  return "failed";
}

RobotState StateAt(Stage stage) {
  switch (stage) {
    case Stage::kStart:
    case Stage::kKernelFile:
    case Stage::kConnect:
      return RobotState::kUntouched;
    case Stage::kBootReset:
    case Stage::kSync:
      return RobotState::kBootNotErased;
    case Stage::kLeaveBoot:
      return RobotState::kWrittenInBoot;
    case Stage::kDone:
      return RobotState::kWritten;
    case Stage::kErase:
    case Stage::kKernel:
    case Stage::kWrite:
    case Stage::kVerify:
      break;
  }
  return RobotState::kMayBeErased;
}

WriteEnd Explain(const WriteFacts& facts, Language language) {
  WriteEnd end;
  end.stage = facts.stage;
  end.link = facts.link;
  end.device = facts.device;
  // What the write did decides, not when the interrupt came: a write that
  // ended with the finished text was verified, Ctrl-C or not
  // (docs/ARCHITECTURE.md, deliberate behaviours).
  if (facts.finished) {
    end.result = WriteEnd::Result::kWritten;
    end.exitCode = kExitOk;
    end.stage = Stage::kDone;
    end.robot = RobotState::kWritten;
    if (facts.abortRequested) end.note = InLanguage(Say(texts::kAbortCameLate), language);
    if (facts.leaveBootFailed) {
      end.robot = RobotState::kWrittenInBoot;
      const std::string described = facts.link.Describe();
      end.note = InLanguage(Say(texts::kNotStarted, described.c_str()), language);
    }
    return end;
  }
  end.robot = StateAt(facts.stage);
  const Message stage = Say(StagePhrase(facts.stage));
  end.address = AddressOf(facts);
  const Message at =
      end.address >= 0 ? Say(texts::kAtAddress, static_cast<unsigned>(end.address)) : Message{};
  if (facts.abortRequested) {
    end.result = WriteEnd::Result::kAborted;
    end.exitCode = kExitAborted;
    end.reason = "aborted";
    end.text = InLanguage(Say(texts::kAborted), language);
    end.line = InLanguage(Compose(texts::kAbortLine,
                                  {stage, at, StatePhrase(end.robot), Say(texts::kNextWriteAgain)}),
                          language);
    return end;
  }
  end.result = WriteEnd::Result::kFailed;
  end.exitCode = end.robot == RobotState::kUntouched ? kExitUntouched : kExitFailed;
  end.reason = ReasonOf(facts);
  if (facts.failure) end.text = InLanguage(*facts.failure, language);
  // The status lines that say what the robot answered belong to the failure.
  Message words;
  if (ShowsSystemWords(end.reason) && !facts.link.Describe().empty()) {
    const std::string described = facts.link.Describe();
    words = Say(texts::kSystemWords, described.c_str());
  } else if (facts.lastStatus.source == &texts::kNoAnswer ||
             facts.lastStatus.source == &texts::kAnswerFailed ||
             facts.lastStatus.source == &texts::kAnswerWrong) {
    words = Say(texts::kSystemWords, facts.lastStatus.en.c_str());
  } else if (facts.lastStatus.source == &texts::kEchoMismatch) {
    // Its second line: what was sent and what came back.
    const std::string& text = facts.lastStatus.en;
    const std::string sentAndGot = text.substr(text.find('\n') + 1);
    words = Say(texts::kSystemWords, sentAndGot.c_str());
  }
  end.line = InLanguage(Compose(texts::kFailureLine,
                                {stage, at, ReasonPhrase(end.reason), words, StatePhrase(end.robot),
                                 NextStep(facts, end.reason, end.robot)}),
                        language);
  if (end.reason == "no-answer" && facts.stage == Stage::kSync) {
    end.checklist = Checklist(facts, language);
  }
  return end;
}

}  // namespace kaviro::cli
