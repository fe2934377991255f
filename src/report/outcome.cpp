#include "report/outcome.h"

#include <optional>

#include "flash/flash.h"
#include "report/device_group.h"
#include "report/link_words.h"
#include "report/texts.h"

namespace kaviro::cli {

namespace {

// The next step (or a phrase) that is the same whatever the write reported.
template <const Text& text>
Message Fixed(const WriteFacts&) {
  return Say(text);
}

// The block a write failed at, or the address it was at in a stage that has one.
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

// The end of the last block the robot accepted below the refused one.
unsigned WrittenBelow(const WriteFacts& facts) {
  return static_cast<unsigned>(facts.blockBefore + BLOCK_SIZE);
}

// Right after the accepted blocks the flash ends at the refused one; after
// blank blocks that were skipped, somewhere between.
Message FlashEndPhrase(const WriteFacts& facts) {
  const auto refused = static_cast<unsigned>(AddressOf(facts));
  if (WrittenBelow(facts) == refused) return Say(texts::kReasonFlashEnd, refused);
  return Say(texts::kReasonFlashEndBetween, WrittenBelow(facts), refused);
}

Message NextAfterFlashEnd(const WriteFacts& facts) {
  return Say(facts.audience == Audience::kWebPage ? texts::kNextSmallerImageWeb
                                                  : texts::kNextSmallerImage);
}

Message NextAfterNoAnswer(const WriteFacts& facts) {
  return facts.stage == Stage::kSync ? Say(texts::kNextSeeChecklist) : Say(texts::kNextCheckCable);
}

Message NextAfterPermission(const WriteFacts& facts) {
  if (facts.hid) return Say(texts::kNextUdevRule);
  const std::optional<std::string> owner =
      DeviceGroup(facts.link.device.empty() ? facts.device : facts.link.device);
  if (owner && owner->empty()) return Say(texts::kNextNoGroup);
  const std::string group = owner.value_or("dialout");
  return Say(texts::kNextJoinGroup, group.c_str(), group.c_str());
}

Message NextAfterBusy(const WriteFacts& facts) {
  for (const DeviceHolder& holder : facts.link.holders) {
    if (!holder.locks) continue;
    // A write of ours still running, a child of several robots whose
    // parent was killed, say: it ends by itself.
    if (holder.name == "kaviro-cli") return Say(texts::kNextWaitForWrite, holder.pid, holder.pid);
    return Say(texts::kNextCloseHolder, holder.name.c_str(), holder.pid);
  }
  return Say(texts::kNextCloseOther);
}

Message NextAfterNotFound(const WriteFacts& facts) {
  const bool web = facts.audience == Audience::kWebPage;
  if (facts.hid) return Say(web ? texts::kNextCheckBridgeWeb : texts::kNextCheckBridge);
  return Say(web ? texts::kNextCheckPortWeb : texts::kNextCheckPort);
}

Message NextAfterNotSerial(const WriteFacts& facts) {
  return Say(facts.audience == Audience::kWebPage ? texts::kNextChoosePortWeb
                                                  : texts::kNextGiveSerialPort);
}

Message NextAfterKernelFile(const WriteFacts& facts) {
  return Say(facts.audience == Audience::kWebPage ? texts::kNextKernelFilesWeb
                                                  : texts::kNextKernelFiles);
}

// Everything a reason is known by. A stop before the robot is touched has
// lines of its own and neither phrase nor next step here.
struct ReasonRow {
  Reason reason;
  const char* id;
  Message (*phrase)(const WriteFacts&);
  Message (*next)(const WriteFacts&);
  bool systemWords;  // the link's failure is the reason: show the system's words
};

constexpr ReasonRow kReasons[] = {
    {Reason::kNone, "", nullptr, nullptr, false},
    {Reason::kNoAnswer, "no-answer", Fixed<texts::kReasonNoAnswer>, NextAfterNoAnswer, false},
    {Reason::kWrongAnswer, "wrong-answer", Fixed<texts::kReasonWrongAnswer>,
     Fixed<texts::kNextCheckCable>, false},
    {Reason::kWriteRefused, "write-refused", Fixed<texts::kReasonWriteRefused>,
     Fixed<texts::kNextWriteAgain>, false},
    {Reason::kFlashEnd, "flash-end", FlashEndPhrase, NextAfterFlashEnd, false},
    {Reason::kVerifyMismatch, "verify-mismatch", Fixed<texts::kReasonVerifyMismatch>,
     Fixed<texts::kNextWriteAgain>, false},
    {Reason::kLinkLost, "link-lost", Fixed<texts::kReasonLinkLost>, Fixed<texts::kNextReconnect>,
     true},
    {Reason::kIoError, "io-error", Fixed<texts::kReasonIoError>, Fixed<texts::kNextCheckCable>,
     true},
    {Reason::kNotFound, "not-found", Fixed<texts::kReasonNotFound>, NextAfterNotFound, true},
    {Reason::kPermissionDenied, "permission-denied", Fixed<texts::kReasonPermission>,
     NextAfterPermission, true},
    {Reason::kPortBusy, "port-busy", Fixed<texts::kReasonBusy>, NextAfterBusy, true},
    {Reason::kNotASerialPort, "not-a-serial-port", Fixed<texts::kReasonNotSerial>,
     NextAfterNotSerial, true},
    {Reason::kKernelFileMissing, "kernel-file-missing", Fixed<texts::kReasonKernelFile>,
     NextAfterKernelFile, false},
    {Reason::kNoMemory, "no-memory", Fixed<texts::kReasonNoMemory>, Fixed<texts::kNextWriteAgain>,
     false},
    {Reason::kAborted, "aborted", nullptr, Fixed<texts::kNextWriteAgain>, false},
    {Reason::kFirmwareUnreadable, "firmware-unreadable", nullptr, nullptr, false},
    {Reason::kNoData, "no-data", nullptr, nullptr, false},
    {Reason::kFirmwareDamaged, "firmware-damaged", nullptr, nullptr, false},
    {Reason::kImageTooBig, "image-too-big", nullptr, nullptr, false},
    {Reason::kNoPort, "no-port", nullptr, nullptr, false},
    {Reason::kSeveralPorts, "several-ports", nullptr, nullptr, false},
    {Reason::kNoTemporaryFolder, "no-temporary-folder", nullptr, nullptr, false},
    {Reason::kLogUnwritable, "log-unwritable", nullptr, nullptr, false},
    {Reason::kTraceUnwritable, "trace-unwritable", nullptr, nullptr, false},
};

const ReasonRow& RowOf(Reason reason) {
  for (const ReasonRow& row : kReasons) {
    if (row.reason == reason) return row;
  }
  return kReasons[0];
}

// Why a started write failed: from its message, its last status and what
// the link saw last.
Reason ReasonOf(const WriteFacts& facts) {
  const Text* failure = facts.failure ? facts.failure->source : nullptr;
  const LinkReport& link = facts.link;
  if (failure == &texts::kKernelUnreadable) return Reason::kKernelFileMissing;
  if (failure == &texts::kFirmwareUnreadable) return Reason::kNoMemory;
  const bool opening = failure == &texts::kRobotNotFound;
  if (opening || link.last == LinkOutcome::kFailed) {
    switch (link.fault) {
      case LinkFault::kNotFound:
        return Reason::kNotFound;
      case LinkFault::kPermission:
        return Reason::kPermissionDenied;
      case LinkFault::kBusy:
        return Reason::kPortBusy;
      case LinkFault::kNotSerial:
        return Reason::kNotASerialPort;
      case LinkFault::kGone:
        return Reason::kLinkLost;
      case LinkFault::kOther:
        return Reason::kIoError;
      case LinkFault::kNone:
        if (opening) return Reason::kNotFound;
        break;
    }
  }
  if (failure == &texts::kTimedOut || link.last == LinkOutcome::kSilent) return Reason::kNoAnswer;
  if (failure == &texts::kWriteFailedPadded) {
    if (facts.lastStatus.source == &texts::kAnswerWrong) return Reason::kWrongAnswer;
    // Blocks go up the flash in order: with the limit raised, one refused
    // above blocks that were accepted is where the flash ends, and writing
    // again ends there again. Within the certain limit a refusal is the
    // block's own.
    if (facts.flashLimitRaised && facts.blockBefore >= 0 &&
        facts.failure->number > facts.blockBefore) {
      return Reason::kFlashEnd;
    }
    return Reason::kWriteRefused;
  }
  if (failure == &texts::kVerifyFailed) return Reason::kVerifyMismatch;
  return Reason::kWrongAnswer;
}

// The robot's state from how far the write got.
RobotState StateOf(const WriteFacts& facts) {
  // Both writes announce the erase, then send the request. The serial
  // write counts right after sending it: an end before that count never
  // asked for the erase. The HID write does not count until an answer
  // came, so the link's own count of transfers tells instead.
  if (facts.stage == Stage::kErase &&
      (facts.hid ? !facts.sentSinceStatus : facts.quietSinceStatus)) {
    return RobotState::kBootNotErased;
  }
  return StateAt(facts.stage);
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

// The processes that have a busy port open without holding its lock: they
// may read what the write sends, so they are named too.
std::string OthersWithThePortOpen(const LinkReport& link, Language language) {
  std::string names;
  bool lockFound = false;
  for (const DeviceHolder& holder : link.holders) {
    lockFound = lockFound || holder.locks;
    if (holder.locks) continue;
    const Message one = Say(texts::kHolderName, holder.name.c_str(), holder.pid);
    names += (names.empty() ? "" : ", ") + InLanguage(one, language);
  }
  if (names.empty()) return {};
  return InLanguage(
      lockFound ? Say(texts::kAlsoOpen, names.c_str()) : Say(texts::kOpenElsewhere, names.c_str()),
      language);
}

}  // namespace

const char* ReasonId(Reason reason) { return RowOf(reason).id; }

Reason ReasonFromId(std::string_view id) {
  for (const ReasonRow& row : kReasons) {
    if (id == row.id) return row.reason;
  }
  return Reason::kNone;
}

namespace {

struct InterruptRow {
  Interrupt interrupt;
  const char* id;
  const Text* name;
};

constexpr InterruptRow kInterrupts[] = {
    {Interrupt::kCtrlC, "ctrl-c", &texts::kInterruptCtrlC},
    {Interrupt::kCtrlBreak, "ctrl-break", &texts::kInterruptCtrlBreak},
    {Interrupt::kTerminate, "sigterm", &texts::kInterruptTerm},
    {Interrupt::kHangUp, "sighup", &texts::kInterruptHangUp},
    {Interrupt::kConsoleClosed, "console-closed", &texts::kInterruptConsoleClosed},
};

const InterruptRow& RowOf(Interrupt interrupt) {
  for (const InterruptRow& row : kInterrupts) {
    if (row.interrupt == interrupt) return row;
  }
  return kInterrupts[0];
}

}  // namespace

const char* InterruptId(Interrupt interrupt) { return RowOf(interrupt).id; }

const Text* InterruptName(Interrupt interrupt) { return RowOf(interrupt).name; }

Message AbortingText(Interrupt interrupt, Audience audience) {
  if (audience == Audience::kWebPage) return Say(texts::kAbortingWeb);
  return Compose(texts::kAborting, {Say(*InterruptName(interrupt))});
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
      end.note = InLanguage(Compose(texts::kNotStarted, {LinkWords(facts.link)}), language);
    }
    return end;
  }
  end.robot = StateOf(facts);
  const Message stage = Say(StagePhrase(facts.stage));
  end.address = AddressOf(facts);
  const Message at =
      end.address >= 0 ? Say(texts::kAtAddress, static_cast<unsigned>(end.address)) : Message{};
  if (facts.abortRequested) {
    end.result = WriteEnd::Result::kAborted;
    end.exitCode = kExitAborted;
    end.reason = Reason::kAborted;
    end.text = InLanguage(Say(texts::kAborted), language);
    end.line = InLanguage(Compose(texts::kAbortLine, {stage, at, Say(StatePhrase(end.robot)),
                                                      RowOf(end.reason).next(facts)}),
                          language);
    return end;
  }
  end.result = WriteEnd::Result::kFailed;
  end.exitCode = end.robot == RobotState::kUntouched ? kExitUntouched : kExitFailed;
  end.reason = ReasonOf(facts);
  const ReasonRow& reason = RowOf(end.reason);
  if (facts.failure) end.text = InLanguage(*facts.failure, language);
  // The status lines that say what the robot answered belong to the failure.
  Message words;
  if (reason.systemWords && !facts.link.Describe().empty()) {
    words = Compose(texts::kSystemWords, {LinkWords(facts.link)});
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
  // Below the flash's end the blocks were written: say so, not just "may be erased".
  const Message state = end.reason == Reason::kFlashEnd
                            ? Say(texts::kStatePartlyWritten, WrittenBelow(facts))
                            : Say(StatePhrase(end.robot));
  end.line = InLanguage(Compose(texts::kFailureLine, {stage, at, reason.phrase(facts), words, state,
                                                      end.robot == RobotState::kWrittenInBoot
                                                          ? Say(texts::kNextPowerCycle)
                                                          : reason.next(facts)}),
                        language);
  if (end.reason == Reason::kNoAnswer && facts.stage == Stage::kSync) {
    end.checklist = Checklist(facts, language);
  }
  if (end.reason == Reason::kPortBusy) end.note = OthersWithThePortOpen(facts.link, language);
  return end;
}

}  // namespace kaviro::cli
