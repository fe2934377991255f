// How the command line explains the end of a write, from what the write
// reported and what the link saw: a table of the cases the end-to-end tests
// cannot bring about here (permissions, a USB HID bridge, a holder by name,
// the last step failing).
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "link/link_report.h"
#include "report/events.h"
#include "report/outcome.h"
#include "report/texts.h"

namespace kaviro::cli {
namespace {

LinkReport Failure(LinkFault fault, const std::string& device, int error, const std::string& text) {
  LinkReport link;
  link.last = LinkOutcome::kFailed;
  link.fault = fault;
  link.operation = LinkOperation::kOpen;
  link.device = device;
  link.errorNumber = error;
  link.systemText = text;
  return link;
}

TEST(Explain, SaysTheStageReasonStateAndNextStep) {
  LinkReport busy =
      Failure(LinkFault::kBusy, "/dev/ttyUSB0", 11, "Resource temporarily unavailable");
  busy.holders = {{812, "ModemManager", true}};
  LinkReport lost = Failure(LinkFault::kGone, "/dev/hidraw3", 19, "No such device");
  lost.operation = LinkOperation::kWrite;
  // No bridge at all: what was looked for, and no device name.
  LinkReport noBridge = Failure(LinkFault::kNotFound, "", 0, "");
  noBridge.operation = LinkOperation::kFindBridge;
  const struct Row {
    const char* name;
    WriteFacts facts;
    WriteEnd::Result result;
    int exit;
    const char* reason;
    RobotState robot;
    std::string line;  // English
  } rows[] = {
      {"bridge without permission",
       {false,
        false,
        true,
        Stage::kConnect,
        {},
        Say(texts::kRobotNotFound),
        -1,
        Failure(LinkFault::kPermission, "/dev/hidraw3", 13, "Permission denied"),
        "USB HID"},
       WriteEnd::Result::kFailed,
       kExitUntouched,
       "permission-denied",
       RobotState::kUntouched,
       "connecting: permission denied (cannot open '/dev/hidraw3': Permission denied). The robot "
       "was not touched: install the udev rule for the robot's bridge (99-kaviro.rules) and plug "
       "the robot in again."},
      {"no bridge plugged in",
       {false,
        false,
        true,
        Stage::kConnect,
        {},
        Say(texts::kRobotNotFound),
        -1,
        noBridge,
        "USB HID"},
       WriteEnd::Result::kFailed,
       kExitUntouched,
       "not-found",
       RobotState::kUntouched,
       "connecting: the robot was not found (no USB HID device 1962:2010 is connected). The "
       "robot was not touched: check that the robot is plugged in by USB and "
       "switched on (kaviro-cli ports lists the bridges)."},
      {"serial port without permission",
       {false,
        false,
        false,
        Stage::kConnect,
        {},
        Say(texts::kRobotNotFound),
        -1,
        Failure(LinkFault::kPermission, "/nonexistent/ttyUSB0", 13, "Permission denied"),
        "/nonexistent/ttyUSB0"},
       WriteEnd::Result::kFailed,
       kExitUntouched,
       "permission-denied",
       RobotState::kUntouched,
       "connecting: permission denied (cannot open '/nonexistent/ttyUSB0': Permission denied). "
       "The robot was not touched: add yourself to group dialout (sudo usermod -aG dialout "
       "$USER), log out and in again, then write."},
      {"port held by a program",
       {false,
        false,
        false,
        Stage::kConnect,
        {},
        Say(texts::kRobotNotFound),
        -1,
        busy,
        "/dev/ttyUSB0"},
       WriteEnd::Result::kFailed,
       kExitUntouched,
       "port-busy",
       RobotState::kUntouched,
       "connecting: another program is using the port (cannot open '/dev/ttyUSB0': Resource "
       "temporarily unavailable). The robot was not touched: close ModemManager (PID 812), then "
       "write again."},
      {"bridge lost at the last step",
       {false, false, true, Stage::kLeaveBoot, Say(texts::kLeavingBoot), Say(texts::kCommFailed),
        -1, lost, "USB HID"},
       WriteEnd::Result::kFailed,
       kExitFailed,
       "link-lost",
       RobotState::kWrittenInBoot,
       "leaving boot mode: the connection to the robot was lost (write to '/dev/hidraw3': No such "
       "device). The flash was written and verified, but the robot may still be in boot mode: "
       "switch the robot off and on again."},
      {"kernel file gone when the write started",
       {false,
        false,
        false,
        Stage::kKernelFile,
        Say(texts::kLoadingKernel),
        Say(texts::kKernelUnreadable, "write_19200_20100922.bin"),
        -1,
        {},
        "/dev/ttyUSB0"},
       WriteEnd::Result::kFailed,
       kExitUntouched,
       "kernel-file-missing",
       RobotState::kUntouched,
       "loading the writing program: the writing program file cannot be read. The robot was not "
       "touched: the writing program files come with the robot; kaviro-cli write --help says "
       "where they go."},
      {"aborted before the robot was reached",
       {false, true, false, Stage::kConnect, Say(texts::kOpeningRobot), {}, -1, {}, "/dev/ttyUSB0"},
       WriteEnd::Result::kAborted,
       kExitAborted,
       "aborted",
       RobotState::kUntouched,
       "Aborted while connecting. The robot was not touched: write again."},
      {"aborted in the write pass",
       {false,
        true,
        false,
        Stage::kWrite,
        Say(texts::kWritingBlock, 0x180, 0x400),
        {},
        0x180,
        {},
        "/dev/ttyUSB0"},
       WriteEnd::Result::kAborted,
       kExitAborted,
       "aborted",
       RobotState::kMayBeErased,
       "Aborted while writing at 0x000180. The robot is in boot mode and may be erased: write "
       "again."},
      {"interrupt too late to abort",
       {true, true, false, Stage::kDone, Say(texts::kFinished), {}, -1, {}, "/dev/ttyUSB0"},
       WriteEnd::Result::kWritten,
       kExitOk,
       "",
       RobotState::kWritten,
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const WriteEnd end = Explain(row.facts, Language::kEnglish);
    EXPECT_EQ(end.result, row.result);
    EXPECT_EQ(end.exitCode, row.exit);
    EXPECT_STREQ(ReasonId(end.reason), row.reason);
    EXPECT_EQ(end.robot, row.robot);
    EXPECT_EQ(end.line, row.line);
    // The same end in Japanese says as much: no English left in it but
    // names and the system's words.
    const WriteEnd ja = Explain(row.facts, Language::kJapanese);
    EXPECT_EQ(ja.exitCode, row.exit);
    if (!row.line.empty()) {
      EXPECT_NE(ja.line, end.line);
      EXPECT_EQ(ja.line.find("robot"), std::string::npos) << ja.line;
    }
  }
  const auto tooLate = std::find_if(std::begin(rows), std::end(rows), [](const Row& row) {
    return std::string(row.name) == "interrupt too late to abort";
  });
  ASSERT_NE(tooLate, std::end(rows));
  const WriteEnd late = Explain(tooLate->facts, Language::kEnglish);
  EXPECT_EQ(late.note, "The interrupt came during the last step: the write was completed.");
}

TEST(Explain, NoAnswerWhileSynchronisingEndsWithAChecklist) {
  WriteFacts facts;
  facts.stage = Stage::kSync;
  facts.failure = Say(texts::kTimedOut);
  facts.link.last = LinkOutcome::kSilent;
  facts.device = "/dev/ttyUSB0";
  const WriteEnd serial = Explain(facts, Language::kEnglish);
  EXPECT_EQ(serial.reason, Reason::kNoAnswer);
  EXPECT_EQ(serial.line,
            "synchronising: no answer from the robot. The robot may be in boot mode, but its flash "
            "was not erased: check these, then write again:");
  EXPECT_EQ(serial.checklist,
            (std::vector<std::string>{
                "  - Is it the robot's port? (kaviro-cli ports lists them)",
                "  - Is the robot switched on, its battery charged?",
                "  - Is the cable plugged in firmly at both ends?",
                "  - Does another program use the port (a serial monitor, ModemManager)?"}));
  facts.hid = true;
  const WriteEnd hid = Explain(facts, Language::kJapanese);
  ASSERT_EQ(hid.checklist.size(), 3u);
  EXPECT_EQ(hid.checklist[0],
            "  - ロボットの USB ブリッジはつながっていますか(kaviro-cli ports で一覧できます)");
}

// A serial write does not look at its writes of the strings that start the
// program: a link that fails after the last verified block still finishes.
// The write counts as written, the robot as perhaps still in boot mode, and
// the end says why and what to do. A failure noted before the verify (the
// boot-entry strings, likewise not looked at) leaves the end alone.
TEST(Explain, ALinkLostAfterTheVerifyLeavesTheProgramNotStarted) {
  const auto endOf = [](bool failBeforeVerify, bool failAfterVerify) {
    ResetLinkReport();
    std::string lastLine;
    JsonFeedback feedback(3, "/dev/ttyUSB0", false, Language::kEnglish, Verbosity::kNormal,
                          [&](const std::string& line) { lastLine = line; });
    LinkReport lost;
    lost.fault = LinkFault::kGone;
    lost.operation = LinkOperation::kWrite;
    lost.device = "/dev/ttyUSB0";
    lost.errorNumber = 5;
    lost.systemText = "Input/output error";
    if (failBeforeVerify) NoteLinkFailure(lost);
    feedback.SetStatus(Say(texts::kVerifyingBlock, 0x3300, 0x3380));
    if (failAfterVerify) NoteLinkFailure(lost);
    feedback.SetStatus(Say(texts::kClosingRobot));
    feedback.SetStatus(Say(texts::kFinished));
    const WriteEnd end = Explain(feedback.Facts(), Language::kEnglish);
    feedback.End(end);
    ResetLinkReport();
    return std::make_pair(end, nlohmann::json::parse(lastLine));
  };
  for (const bool before : {false, true}) {
    SCOPED_TRACE(before ? "a failure before the verify" : "no failure before the verify");
    const auto [fine, fineJson] = endOf(before, false);
    EXPECT_EQ(fine.exitCode, kExitOk);
    EXPECT_EQ(fine.robot, RobotState::kWritten);
    EXPECT_EQ(fine.note, "");
    EXPECT_FALSE(fineJson.contains("system")) << fineJson;

    const auto [lost, lostJson] = endOf(before, true);
    EXPECT_EQ(lost.result, WriteEnd::Result::kWritten);
    EXPECT_EQ(lost.exitCode, kExitOk);
    EXPECT_EQ(lost.robot, RobotState::kWrittenInBoot);
    EXPECT_EQ(lost.note,
              "The flash was written and verified, but the command that starts the program may "
              "not have reached the robot (write to '/dev/ttyUSB0': Input/output error): switch "
              "the robot off and on again to start it.");
    EXPECT_EQ(lostJson.value("robot", ""), "written-boot-mode") << lostJson;
    EXPECT_EQ(lostJson.value("errno", 0), 5) << lostJson;
    EXPECT_EQ(lostJson.value("note", ""), lost.note) << lostJson;
  }
}

}  // namespace
}  // namespace kaviro::cli

namespace kaviro::cli {
namespace {

// An abort is seen between announcing the erase and sending the request,
// and again while the write waits for the erase to end: the first leaves
// the flash as it was, the second may not. The serial write counts right
// after sending the request; the HID write only once an answer came, so
// for it the link's count of transfers tells. The interrupt event names
// what came.
TEST(Explain, AnAbortBeforeTheEraseRequestLeavesTheFlashNotErased) {
  const auto abortIn = [](bool hid, bool requestSent) {
    ResetLinkReport();
    std::vector<nlohmann::json> events;
    JsonFeedback feedback(
        3, "/dev/ttyUSB0", hid, Language::kEnglish, Verbosity::kNormal,
        [&](const std::string& line) { events.push_back(nlohmann::json::parse(line)); });
    feedback.SetStatus(Say(texts::kSyncAttempt, 1));
    feedback.ResetProgress(16, 1);
    feedback.StepProgress();
    if (hid) feedback.ResetProgress(16, 1);  // the HID write resets the bar first
    feedback.SetStatus(Say(texts::kErasing));
    if (requestSent) {
      NoteLinkSend();
      if (!hid) feedback.ZeroProgress();
    }
    feedback.NoteInterrupt(Interrupt::kTerminate);
    feedback.ShowWarning(Say(texts::kAborted));
    const WriteEnd end = Explain(feedback.Facts(), Language::kEnglish);
    return std::make_pair(end, events.back());
  };
  for (const bool hid : {false, true}) {
    SCOPED_TRACE(hid ? "USB HID" : "serial");
    const auto [before, interrupt] = abortIn(hid, false);
    EXPECT_EQ(before.exitCode, kExitAborted);
    EXPECT_EQ(before.robot, RobotState::kBootNotErased);
    EXPECT_EQ(before.line,
              "Aborted while erasing. The robot may be in boot mode, but its flash was not "
              "erased: write again.");
    EXPECT_EQ(interrupt.value("event", ""), "interrupt");
    EXPECT_EQ(interrupt.value("signal", ""), "sigterm");
    EXPECT_EQ(interrupt.value("text", ""),
              "Aborting (SIGTERM): the write stops at its next exchange with the robot.");
    const auto [after, unused] = abortIn(hid, true);
    EXPECT_EQ(after.exitCode, kExitAborted);
    EXPECT_EQ(after.robot, RobotState::kMayBeErased);
  }
}

// The port's lock holder is the one to close; a write of ours holding it
// is waited for; the others with the port open are listed apart.
TEST(Explain, ABusyPortNamesItsLockHolder) {
  WriteFacts facts;
  facts.stage = Stage::kConnect;
  facts.failure = Say(texts::kRobotNotFound);
  facts.link = Failure(LinkFault::kBusy, "/dev/ttyUSB0", 11, "Resource temporarily unavailable");
  facts.link.holders = {{5267, "kaviro-sim"}, {5300, "minicom", true}, {5427, "python3"}};
  facts.device = "/dev/ttyUSB0";
  WriteEnd end = Explain(facts, Language::kEnglish);
  EXPECT_TRUE(
      end.line.ends_with("The robot was not touched: close minicom (PID 5300), then write "
                         "again."))
      << end.line;
  EXPECT_EQ(end.note,
            "The port is also open in kaviro-sim (PID 5267), python3 (PID 5427); a program that "
            "reads the port takes the robot's answers.");
  facts.link.holders = {{812, "kaviro-cli", true}};
  end = Explain(facts, Language::kJapanese);
  EXPECT_TRUE(
      end.line.ends_with("kaviro-cli (PID 812) がまだこのポートに書き込んでいます。終わるのを"
                         "待つか、終了させて(kill 812)から、もう一度書き込んでください。"))
      << end.line;
  EXPECT_EQ(end.note, "");
  // Nobody seen holding the lock: no one is named as the one to close.
  facts.link.holders = {{5427, "python3"}};
  end = Explain(facts, Language::kEnglish);
  EXPECT_TRUE(
      end.line.ends_with("close the program that uses the port (a serial monitor, "
                         "ModemManager, ...), then write again."))
      << end.line;
  EXPECT_TRUE(end.note.starts_with("The port is open in python3 (PID 5427)")) << end.note;
}

// The page has no commands and no options: whatever went wrong, its end
// never sends the user to kaviro-cli or to an option of it. Every stage,
// both links, an abort or not, and each way the link can end.
TEST(Explain, TheWebPageIsNeverSentToTheCommandLine) {
  std::vector<LinkReport> links(1);
  links[0].last = LinkOutcome::kSilent;
  for (int fault = static_cast<int>(LinkFault::kNotFound);
       fault <= static_cast<int>(LinkFault::kOther); ++fault) {
    for (const LinkOperation operation :
         {LinkOperation::kOpen, LinkOperation::kRead, LinkOperation::kWrite, LinkOperation::kLock,
          LinkOperation::kCheckSerial, LinkOperation::kFindBridge}) {
      LinkReport link = Failure(static_cast<LinkFault>(fault), "COM3", 5, "system words");
      link.operation = operation;
      link.holders = {{812, "python3", true}};
      links.push_back(link);
    }
  }
  const auto clean = [](const std::string& text) {
    return text.find("kaviro-cli") == std::string::npos && text.find("--") == std::string::npos;
  };
  for (int stage = static_cast<int>(Stage::kStart); stage <= static_cast<int>(Stage::kDone);
       ++stage) {
    for (const bool hid : {false, true}) {
      for (const bool abort : {false, true}) {
        for (const LinkReport& link : links) {
          for (const Language language : {Language::kEnglish, Language::kJapanese}) {
            WriteFacts facts;
            facts.stage = static_cast<Stage>(stage);
            facts.hid = hid;
            facts.abortRequested = abort;
            facts.failure = Say(texts::kTimedOut);
            facts.link = link;
            facts.device = hid ? "USB HID" : "COM3";
            facts.audience = Audience::kWebPage;
            const WriteEnd end = Explain(facts, language);
            std::string said = end.text + "\n" + end.line + "\n" + end.note;
            for (const std::string& item : end.checklist) said += "\n" + item;
            EXPECT_TRUE(clean(said)) << "stage " << stage << (hid ? " hid" : " serial")
                                     << (abort ? " aborted" : "") << ":\n"
                                     << said;
          }
        }
      }
    }
  }
  for (const Interrupt interrupt : {Interrupt::kCtrlC, Interrupt::kTerminate}) {
    const Message aborting = AbortingText(interrupt, Audience::kWebPage);
    EXPECT_TRUE(clean(aborting.en) && clean(aborting.ja)) << aborting.en;
  }
}

TEST(Explain, EveryReasonIdNamesItsReason) {
  for (int i = 0; i <= static_cast<int>(Reason::kLogUnwritable); ++i) {
    const auto reason = static_cast<Reason>(i);
    EXPECT_EQ(ReasonFromId(ReasonId(reason)), reason) << ReasonId(reason);
  }
  EXPECT_EQ(ReasonFromId("no-such-reason"), Reason::kNone);
}

}  // namespace
}  // namespace kaviro::cli
