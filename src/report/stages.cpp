#include "report/stages.h"

#include "report/texts.h"

namespace kaviro::cli {

namespace {

struct StageText {
  const Text* text;
  Stage stage;
};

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

const char* StageId(Stage stage) {
  switch (stage) {
    case Stage::kStart:
      return "start";
    case Stage::kKernelFile:
      return "kernel-file";
    case Stage::kConnect:
      return "connect";
    case Stage::kBootReset:
      return "boot-reset";
    case Stage::kSync:
      return "sync";
    case Stage::kErase:
      return "erase";
    case Stage::kKernel:
      return "kernel";
    case Stage::kWrite:
      return "write";
    case Stage::kVerify:
      return "verify";
    case Stage::kLeaveBoot:
      return "leave-boot";
    case Stage::kDone:
      return "done";
  }
  return "start";
}

const Text& StagePhrase(Stage stage) {
  switch (stage) {
    case Stage::kStart:
      return texts::kStageStart;
    case Stage::kKernelFile:
      return texts::kStageKernelFile;
    case Stage::kConnect:
      return texts::kStageConnect;
    case Stage::kBootReset:
      return texts::kStageBootReset;
    case Stage::kSync:
      return texts::kStageSync;
    case Stage::kErase:
      return texts::kStageErase;
    case Stage::kKernel:
      return texts::kStageKernel;
    case Stage::kWrite:
      return texts::kStageWrite;
    case Stage::kVerify:
      return texts::kStageVerify;
    case Stage::kLeaveBoot:
      return texts::kStageLeaveBoot;
    case Stage::kDone:
      return texts::kStageDone;
  }
  return texts::kStageStart;
}

Stage StageOf(const Message& status, Stage current) {
  for (const StageText& entry : kStageTexts) {
    if (entry.text == status.source) return entry.stage;
  }
  return current;
}

bool IsProgressText(const Message& status) {
  return status.source == &kaviro::texts::kSendingKernel ||
         status.source == &kaviro::texts::kWritingBlock ||
         status.source == &kaviro::texts::kVerifyingBlock;
}

}  // namespace kaviro::cli
