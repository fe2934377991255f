// The stages of a write as scripts and failure lines name them, told from
// the identity of the status texts the procedures show, never by parsing
// them (docs/ARCHITECTURE.md, deliberate behaviours).
#pragma once

#include "job/texts.h"

namespace kaviro::cli {

enum class Stage {
  kStart,  // nothing announced yet
  kKernelFile,
  kConnect,
  kBootReset,
  kSync,
  kErase,
  kKernel,
  kWrite,
  kVerify,
  kLeaveBoot,
  kDone,
};

enum class RobotState {
  kUntouched,      // nothing was sent
  kBootNotErased,  // reset into boot mode, not erased
  kMayBeErased,    // in boot mode, the flash erased or partly written
  kWrittenInBoot,  // written and verified, perhaps still in boot mode
  kWritten,        // written, verified, back in normal operation
};

// The stable id: "kernel-file", "connect", "boot-reset", "sync", "erase",
// "kernel", "write", "verify", "leave-boot", "done" ("start" before any).
const char* StageId(Stage stage);

// How a failure line names the stage.
const Text& StagePhrase(Stage stage);

// The robot's state when a write stopped in stage.
RobotState StateAt(Stage stage);

// "untouched", "boot-mode", "may-be-erased", "written-boot-mode", "written".
const char* RobotStateId(RobotState state);
// How a failure line says it.
const Text& StatePhrase(RobotState state);

// The stage a status announces, or current when the text belongs to none.
Stage StageOf(const Message& status, Stage current);

// True for the texts that only count progress within a stage (a kernel
// chunk, a block written or verified): a log that is not a terminal shows
// these as percentages, not one line each.
bool IsProgressText(const Message& status);

}  // namespace kaviro::cli
