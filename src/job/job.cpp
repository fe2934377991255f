/*
 * Sends every report of a write to one installed Feedback, and carries out the write's lifecycle
 * against a WriteContext. Each overload without a context builds DialogContext() from WriteJob and
 * the installed sink, so the dialog's write and other front ends run the same steps. BeginWrite
 * raises busy and clears abort, AbortWrite raises abort, and FailWrite or FinishWrite clears busy
 * and the mirrors before enabling the controls. PauseMs sleeps unless a replacement is installed.
 */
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

// A null argument puts the silent sink back, so feedbackSink is never null and no forwarder below
// needs a check.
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

// The sink is read at each call, so a later SetFeedback reaches only contexts made after it; the
// null link means the process's session.
WriteContext DialogContext() { return {&WriteJob, feedbackSink, nullptr}; }

void AbortWrite() { AbortWrite(DialogContext()); }
bool AbortRequested() { return AbortRequested(DialogContext()); }
void BeginWrite() { BeginWrite(DialogContext()); }
void FailWrite(DeviceHandle handle, ImageBytes kernelImage, const Message& message,
               ImageBytes firmwareImage) {
  FailWrite(DialogContext(), std::move(handle), std::move(kernelImage), message,
            std::move(firmwareImage));
}
void FinishWrite(ImageBytes paddedCopy) { FinishWrite(DialogContext(), std::move(paddedCopy)); }
std::filesystem::path KernelDirectory() { return KernelDirectory(DialogContext()); }

void AbortWrite(const WriteContext& write) {
  // A further press while the write winds down says nothing more.
  if (write.job->abort.load() == 1) return;
  write.job->abort.store(1);
  // The warning goes to the context's own feedback, not the installed sink, so a non-dialog write
  // reports to its own front end.
  write.feedback->ShowWarning(Say(texts::kAborted));
}

bool AbortRequested(const WriteContext& write) { return write.job->abort.load() == 1; }

void BeginWrite(const WriteContext& write) {
  // The firmware image is left in the record: the job owns it until the procedure takes it.
  write.job->kernelImage = nullptr;
  write.job->device = nullptr;
  write.job->busy.store(1);
  write.job->abort.store(0);
}

void FailWrite(const WriteContext& write, DeviceHandle handle, ImageBytes kernelImage,
               const Message& message, ImageBytes firmwareImage) {
  WriteJobRecord& job = *write.job;
  handle.reset();
  kernelImage.reset();
  firmwareImage.reset();
  // An aborted write has already warned once in AbortWrite, so the failure text is not shown on
  // top of it.
  if (job.abort.load() == 0) write.feedback->ShowWarning(message);
  // The record is put back before the controls: from EnableControls(1) on
  // the user may press Write, and the next write's image and busy flag must
  // not be cleared under it (docs/ARCHITECTURE.md, deliberate behaviours).
  job.busy.store(0);
  job.kernelImage = nullptr;
  job.device = nullptr;
  // Unlike the two mirrors, firmwareImage is owned, so resetting it releases the image.
  job.firmwareImage.reset();
  write.feedback->EnableControls(1);
}

void FinishWrite(const WriteContext& write, ImageBytes paddedCopy) {
  WriteJobRecord& job = *write.job;
  paddedCopy.reset();
  job.busy.store(0);  // before the controls, as in FailWrite
  job.kernelImage = nullptr;
  job.device = nullptr;
  write.feedback->EnableControls(1);
  write.feedback->SetStatus(Say(texts::kFinished));
}

std::filesystem::path KernelDirectory(const WriteContext& write) {
  if (!write.job->kernelDirectory.empty()) return write.job->kernelDirectory;
  return ModuleDirectory();
}

namespace {
// Atomic, so the pause function can be installed from one thread while a worker calls PauseMs.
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
