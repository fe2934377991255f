// The end of one write and the start of the next: a user (or a script
// driving the dialog) may press Write the moment the controls come back,
// and the dialog thread then loads the next image into the job and starts
// its worker while the last worker is still inside its end.
#include <gtest/gtest.h>

#include <functional>

#include "job/job.h"

namespace kaviro::testing {
namespace {

// A front end whose Write is pressed inside EnableControls(1), as fast as
// the dialog thread can: the next image goes into the job and the next
// worker marks itself busy.
class PressWriteAtOnce final : public Feedback {
 public:
  void SetStatus(const Message&) override {}
  void ResetProgress(std::int32_t, std::int32_t) override {}
  void ZeroProgress() override {}
  void StepProgress() override {}
  void ShowWarning(const Message&) override {}
  void EnableControls(int enable) override {
    if (enable != 1) return;
    WriteJob.firmwareImage = std::make_unique<std::uint8_t[]>(16);
    WriteJob.firmwareLength = 16;
    next = WriteJob.firmwareImage.get();
    WriteJob.busy.store(1);
  }
  std::int32_t GetPortNumber() override { return 1; }

  const std::uint8_t* next = nullptr;
};

TEST(JobEnd, AWriteStartedWhenTheControlsComeBackKeepsItsImageAndIsBusy) {
  const std::pair<const char*, std::function<void()>> ends[] = {
      {"failure", [] { FailWrite(nullptr, nullptr, Say(texts::kCommFailed), nullptr); }},
      {"abort",
       [] {
         WriteJob.abort.store(1);
         FailWrite(nullptr, nullptr, Say(texts::kAborted), nullptr);
       }},
      {"success", [] { FinishWrite(nullptr); }},
  };
  for (const auto& [name, end] : ends) {
    SCOPED_TRACE(name);
    PressWriteAtOnce feedback;
    SetFeedback(&feedback);
    BeginWrite();
    end();
    EXPECT_NE(feedback.next, nullptr);
    EXPECT_EQ(WriteJob.firmwareImage.get(), feedback.next);
    EXPECT_EQ(WriteJob.busy.load(), 1);
    SetFeedback(nullptr);
    WriteJob.firmwareImage.reset();
    WriteJob.busy.store(0);
    WriteJob.abort.store(0);
  }
}

}  // namespace
}  // namespace kaviro::testing
