#include "job/job.h"

#include <chrono>
#include <thread>

namespace kaviro {

WriteJobRecord WriteJob;

namespace {

// Stands in until a front end installs itself, so a stray report never
// dereferences null.
class SilentFeedback final : public Feedback {
 public:
  void SetStatus(const Message&) override {}
  void ResetProgress(std::int32_t, std::int32_t) override {}
  void ZeroProgress() override {}
  void StepProgress() override {}
  void ShowWarning(const Message&) override {}
  void EnableControls(int) override {}
  std::int32_t GetPortNumber() override { return 0; }
};

SilentFeedback silentFeedback;
Feedback* feedbackSink = &silentFeedback;

}  // namespace

void SetFeedback(Feedback* feedback) { feedbackSink = feedback ? feedback : &silentFeedback; }
Feedback* CurrentFeedback() { return feedbackSink; }

void SetStatus(const Message& text) { feedbackSink->SetStatus(text); }
void ResetProgress(std::int32_t range, std::int32_t step) {
  feedbackSink->ResetProgress(range, step);
}
void ZeroProgress() { feedbackSink->ZeroProgress(); }
void StepProgress() { feedbackSink->StepProgress(); }
void ShowWarning(const Message& text) { feedbackSink->ShowWarning(text); }
void EnableControls(int enable) { feedbackSink->EnableControls(enable); }
std::int32_t GetPortNumber() { return feedbackSink->GetPortNumber(); }

void AbortWrite() {
  if (WriteJob.abort.load() == 1) return;  // a further press while the write winds down
  WriteJob.abort.store(1);
  ShowWarning(Say(texts::kAborted));
}

bool AbortRequested() { return WriteJob.abort.load() == 1; }

void BeginWrite() {
  WriteJob.kernelImage = nullptr;
  WriteJob.device = nullptr;
  WriteJob.busy.store(1);
  WriteJob.abort.store(0);
}

void FailWrite(DeviceHandle handle, ImageBytes kernelImage, const Message& message,
               ImageBytes firmwareImage) {
  handle.reset();
  kernelImage.reset();
  firmwareImage.reset();
  if (WriteJob.abort.load() == 0) ShowWarning(message);
  // The record is put back before the controls: from EnableControls(1) on
  // the user may press Write, and the next write's image and busy flag must
  // not be cleared under it (docs/ARCHITECTURE.md, deliberate behaviours).
  WriteJob.busy.store(0);
  WriteJob.kernelImage = nullptr;
  WriteJob.device = nullptr;
  WriteJob.firmwareImage.reset();
  EnableControls(1);
}

void FinishWrite(ImageBytes paddedCopy) {
  paddedCopy.reset();
  WriteJob.busy.store(0);  // before the controls, as in FailWrite
  WriteJob.kernelImage = nullptr;
  WriteJob.device = nullptr;
  EnableControls(1);
  SetStatus(Say(texts::kFinished));
}

std::filesystem::path KernelDirectory() {
  if (!WriteJob.kernelDirectory.empty()) return WriteJob.kernelDirectory;
  return ModuleDirectory();
}

namespace {
std::atomic<PauseFunction> pauseFunction{nullptr};
}  // namespace

void SetPauseFunction(PauseFunction pause) { pauseFunction.store(pause); }

void PauseMs(int milliseconds) {
  if (const PauseFunction pause = pauseFunction.load()) {
    pause(milliseconds);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace kaviro
