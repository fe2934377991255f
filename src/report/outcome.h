// How a write ended, told to people and scripts: the result and exit
// status, the stage, a stable reason id, the address, the system's reason,
// the robot's state and what to do next. Worked out from what the write
// reported and what the link saw, never from parsing texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/texts.h"
#include "link/link_report.h"
#include "report/language.h"
#include "report/stages.h"

namespace kaviro::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;     // the write started: the robot may be erased
inline constexpr int kExitUntouched = 2;  // usage, files, the port: the robot was not touched
inline constexpr int kExitAborted = 130;  // Ctrl-C, SIGHUP, SIGTERM

// Why a write or a command ended short of its goal. Scripts see the id
// (ReasonId); the table behind it in outcome.cpp holds, for each, its phrase
// in a failure line, the next step and whether the system's words are shown.
enum class Reason {
  kNone,  // written, or not ended yet
  // A write that was started.
  kNoAnswer,
  kWrongAnswer,
  kWriteRefused,
  kFlashEnd,  // a block refused after every lower one was accepted
  kVerifyMismatch,
  kLinkLost,
  kIoError,
  kNotFound,
  kPermissionDenied,
  kPortBusy,
  kNotASerialPort,
  kKernelFileMissing,
  kNoMemory,
  kAborted,
  // A stop before the robot is touched.
  kFirmwareUnreadable,
  kNoData,
  kFirmwareDamaged,
  kImageTooBig,
  kNoPort,
  kSeveralPorts,
  kNoTemporaryFolder,
  kLogUnwritable,
  kTraceUnwritable,
};
// The stable id, as in the JSON ("no-answer", "port-busy", ...); "" for kNone.
const char* ReasonId(Reason reason);
// The reason an id names; kNone for "" and for an id this program does not know.
Reason ReasonFromId(std::string_view id);

// Who reads the advice: the command line names its commands and options,
// the web page its own controls.
enum class Audience { kCommandLine, kWebPage };

// What asked a write to stop: the key or the signal, named in the abort
// notice (and by id in the JSON).
enum class Interrupt { kCtrlC, kCtrlBreak, kTerminate, kHangUp, kConsoleClosed };
// "ctrl-c", "ctrl-break", "sigterm", "sighup", "console-closed".
const char* InterruptId(Interrupt interrupt);
// Its name in a notice: "Ctrl-C", "SIGTERM" ...
const Text* InterruptName(Interrupt interrupt);
// "Aborting (SIGTERM): the write stops at its next exchange with the robot."
Message AbortingText(Interrupt interrupt, Audience audience);

// What a write reported, as the front end collected it.
struct WriteFacts {
  bool finished = false;        // the finished text came, and no warning
  bool abortRequested = false;  // the Abort command was given
  bool hid = false;
  Stage stage = Stage::kStart;     // the last stage announced
  Message lastStatus;              // the last status text
  std::optional<Message> failure;  // the write's own failure message
  std::int64_t address = -1;       // the block, chunk or address the write was at
  LinkReport link;
  std::string device;  // the port or bridge, as the user named it
  Audience audience = Audience::kCommandLine;
  // The write finished, but the link failed after the last block was
  // verified: the strings that reset the H8 into normal operation may not
  // have reached it (the serial procedure does not look at those writes).
  bool leaveBootFailed = false;
  std::int64_t blockBefore = -1;  // the block the write pass sent before the last one
  // Nothing was counted since the last status: in the erase stage, the
  // serial write counts right after sending the erase request.
  bool quietSinceStatus = false;
  bool sentSinceStatus = false;  // the link started a transfer since the last status
  // --flash-size raised the limit above the one certain on every robot: a
  // block refused above accepted ones is then where this robot's flash ends.
  bool flashLimitRaised = false;
};

// The figures of a good write.
struct WriteFigures {
  std::int64_t bytes = 0;  // in the blocks written
  std::int32_t blocks = 0;
  std::int32_t blankBlocks = 0;
  std::int64_t milliseconds = 0;
};

struct WriteEnd {
  enum class Result { kWritten, kFailed, kAborted };
  Result result = Result::kFailed;
  int exitCode = kExitFailed;
  Stage stage = Stage::kStart;
  Reason reason = Reason::kNone;
  RobotState robot = RobotState::kUntouched;
  std::int64_t address = -1;
  std::int64_t limit = -1;  // the flash size, for an image that does not fit
  LinkReport link;          // the system's side (errno, device, words, holders)
  std::string text;         // the write's own failure message (or the abort text)
  std::string line;         // ours: stage, address, reason, state, next step
  std::vector<std::string> checklist;
  std::string note;  // e.g. that an interrupt came too late to abort
  WriteFigures figures;
  std::string device;
};
const char* ResultName(WriteEnd::Result result);

// Works the end out; texts in language.
WriteEnd Explain(const WriteFacts& facts, Language language);

}  // namespace kaviro::cli
