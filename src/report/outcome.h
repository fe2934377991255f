// How a write ended, told to people and scripts: the result and exit
// status, the stage, a stable reason id, the address, the system's reason,
// the robot's state and what to do next. Worked out from what the write
// reported and what the link saw, never from parsing texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

enum class RobotState {
  kUntouched,      // nothing was sent
  kBootNotErased,  // reset into boot mode, not erased
  kMayBeErased,    // in boot mode, the flash erased or partly written
  kWrittenInBoot,  // written and verified, perhaps still in boot mode
  kWritten,        // written, verified, back in normal operation
};
// "untouched", "boot-mode", "may-be-erased", "written-boot-mode", "written".
const char* RobotStateId(RobotState state);

// Who reads the advice: the command line names its commands and options,
// the web page its own controls.
enum class Audience { kCommandLine, kWebPage };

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
  std::string reason;  // a stable id, empty when written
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

// The robot's state when a write stopped in stage.
RobotState StateAt(Stage stage);

}  // namespace kaviro::cli
