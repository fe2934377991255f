/*
 * Gives each Stage a stable id, a phrase for failure lines and the RobotState a write leaves when
 * it stops in that stage, and gives each RobotState its id and phrase. It also maps a status text
 * to the stage it announces. Every lookup is a linear scan over a constexpr table, and a value
 * with no row falls back to that table's first row. Stage detection compares Text addresses, never
 * string contents, so a status moves the stage only when its source pointer is listed in
 * kStageTexts.
 */
#include "report/stages.h"

#include "report/texts.h"

namespace kaviro::cli {

namespace {

// Everything a stage is known by, in the order of a write.
struct StageRow {
  Stage stage;
  const char* id;
  const Text* phrase;
  RobotState robot;  // when a write stops in it
};

// kStart must stay first, because RowOf returns the first row for a stage it does not find, which
// reads as "start" and untouched.
constexpr StageRow kStages[] = {
    {Stage::kStart, "start", &texts::kStageStart, RobotState::kUntouched},
    {Stage::kKernelFile, "kernel-file", &texts::kStageKernelFile, RobotState::kUntouched},
    {Stage::kConnect, "connect", &texts::kStageConnect, RobotState::kUntouched},
    {Stage::kBootReset, "boot-reset", &texts::kStageBootReset, RobotState::kBootNotErased},
    {Stage::kSync, "sync", &texts::kStageSync, RobotState::kBootNotErased},
    {Stage::kErase, "erase", &texts::kStageErase, RobotState::kMayBeErased},
    {Stage::kKernel, "kernel", &texts::kStageKernel, RobotState::kMayBeErased},
    {Stage::kWrite, "write", &texts::kStageWrite, RobotState::kMayBeErased},
    {Stage::kVerify, "verify", &texts::kStageVerify, RobotState::kMayBeErased},
    {Stage::kLeaveBoot, "leave-boot", &texts::kStageLeaveBoot, RobotState::kWrittenInBoot},
    {Stage::kDone, "done", &texts::kStageDone, RobotState::kWritten},
};

// An unlisted stage gets kStages[0], so StageId, StagePhrase and StateAt never return null or
// fail.
const StageRow& RowOf(Stage stage) {
  for (const StageRow& row : kStages) {
    if (row.stage == stage) return row;
  }
  return kStages[0];
}

struct StateRow {
  RobotState state;
  const char* id;
  const Text* phrase;
};

// kUntouched is first because RowOf(RobotState) falls back to kStates[0] for a state it does not
// know.
constexpr StateRow kStates[] = {
    {RobotState::kUntouched, "untouched", &texts::kStateUntouched},
    {RobotState::kBootNotErased, "boot-mode", &texts::kStateBootNotErased},
    {RobotState::kMayBeErased, "may-be-erased", &texts::kStateMayBeErased},
    {RobotState::kWrittenInBoot, "written-boot-mode", &texts::kStateWrittenInBoot},
    // A failure line never says it: a written robot has none.
    {RobotState::kWritten, "written", &texts::kStateMayBeErased},
};

const StateRow& RowOf(RobotState state) {
  for (const StateRow& row : kStates) {
    if (row.state == state) return row;
  }
  return kStates[0];
}

// The status texts that announce a stage.
struct StageText {
  const Text* text;
  Stage stage;
};

// Several texts can announce one stage: both sync texts, and the answer and echo texts that arrive
// inside a stage. Each text appears only once, so the first match is the only match.
constexpr StageText kStageTexts[] = {
    {&kaviro::texts::kLoadingKernel, Stage::kKernelFile},
    {&kaviro::texts::kOpeningRobot, Stage::kConnect},
    {&kaviro::texts::kResettingToBoot, Stage::kBootReset},
    {&kaviro::texts::kSyncAttempt, Stage::kSync},
    {&kaviro::texts::kSyncing, Stage::kSync},
    {&kaviro::texts::kErasing, Stage::kErase},
    {&kaviro::texts::kSendingKernelSize, Stage::kKernel},
    {&kaviro::texts::kSendingKernel, Stage::kKernel},
    {&kaviro::texts::kEchoMismatch, Stage::kKernel},
    {&kaviro::texts::kEchoMismatchCount, Stage::kKernel},
    {&kaviro::texts::kKernelTransferred, Stage::kKernel},
    {&kaviro::texts::kStartingTransfer, Stage::kWrite},
    {&kaviro::texts::kWritingBlock, Stage::kWrite},
    {&kaviro::texts::kNoAnswer, Stage::kWrite},
    {&kaviro::texts::kAnswerFailed, Stage::kWrite},
    {&kaviro::texts::kAnswerWrong, Stage::kWrite},
    {&kaviro::texts::kVerifyingBlock, Stage::kVerify},
    {&kaviro::texts::kTransferFinished, Stage::kLeaveBoot},
    {&kaviro::texts::kLeavingBoot, Stage::kLeaveBoot},
    {&kaviro::texts::kClosingRobot, Stage::kLeaveBoot},
    {&kaviro::texts::kFinished, Stage::kDone},
};

}  // namespace

const char* StageId(Stage stage) { return RowOf(stage).id; }

const Text& StagePhrase(Stage stage) { return *RowOf(stage).phrase; }

RobotState StateAt(Stage stage) { return RowOf(stage).robot; }

const char* RobotStateId(RobotState state) { return RowOf(state).id; }

const Text& StatePhrase(RobotState state) { return *RowOf(state).phrase; }

// For example, a status whose source is &kFinished gives kDone. A text with no row, such as the
// write's failure message, returns current, so the stage never moves backwards on a text that is
// not listed.
Stage StageOf(const Message& status, Stage current) {
  for (const StageText& entry : kStageTexts) {
    if (entry.text == status.source) return entry.stage;
  }
  return current;
}

// All three texts are also in kStageTexts, so a progress text still advances the stage through
// StageOf.
bool IsProgressText(const Message& status) {
  return status.source == &kaviro::texts::kSendingKernel ||
         status.source == &kaviro::texts::kWritingBlock ||
         status.source == &kaviro::texts::kVerifyingBlock;
}

}  // namespace kaviro::cli
