// What both write procedures share besides the synchronisation: the write
// they serve, the kernel file and its limits, the padded firmware taken from
// the job, the three address bytes, and the walk over the blocks. Private
// to src/flash.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "flash/flash.h"
#include "image/image.h"
#include "job/job.h"
#include "link/link_session.h"

namespace kaviro {

inline constexpr int ERASE_WAITS = 22;  // the 22nd wait for the erase acknowledge ends the write
inline constexpr std::int32_t KERNEL_PAYLOAD_MAX = 0xFFFF;  // its size travels in two bytes

// A kernel image and its payload, the bytes from KERNEL_BASE on.
struct KernelFile {
  ImageBytes image;
  std::int32_t length = 0;
  std::int32_t payload = 0;
  std::span<const std::uint8_t> Payload() const {
    return {image.get() + KERNEL_BASE, static_cast<std::size_t>(payload)};
  }
};

// The write a procedure serves, as its worker thread's parameter gives it
// (a WriteContext), or the dialog's when it gives none.
WriteContext ContextOf(void* parameter);

// The link session a write binds while it runs: its own, or (the dialog's
// write has none) the one the thread already uses.
LinkSession& SessionOf(const WriteContext& write);

// The base of a procedure: the write's record, front end and link session.
// Inside a procedure SetStatus, ResetProgress, ZeroProgress, StepProgress,
// AbortRequested and GetPortNumber are these members, so every step reports
// to its own write's front end and looks at its own write's abort flag.
// The link session is bound to the worker thread for the procedure's life.
class WriteSteps {
 public:
  explicit WriteSteps(const WriteContext& write);

 protected:
  void SetStatus(const Message& text) const { write_.feedback->SetStatus(text); }
  void ResetProgress(std::int32_t range, std::int32_t step) const {
    write_.feedback->ResetProgress(range, step);
  }
  void ZeroProgress() const { write_.feedback->ZeroProgress(); }
  void StepProgress() const { write_.feedback->StepProgress(); }
  bool AbortRequested() const { return kaviro::AbortRequested(write_); }
  std::int32_t GetPortNumber() const { return write_.feedback->GetPortNumber(); }
  WriteJobRecord& Job() const { return *write_.job; }

  const WriteContext write_;

 private:
  LinkSessionScope link_;
};

// Shows that the kernel is being loaded, makes the kernel folder current,
// loads fileName by that bare name and mirrors it in the job's kernelImage.
// False when it did not load, or its payload is empty or too long for its
// two size bytes: better refused here than after the flash is erased
// (docs/ARCHITECTURE.md, deliberate behaviours).
bool LoadKernelFile(const WriteContext& write, const char* fileName, KernelFile* kernel);

// The end of the boot stage: releases the kernel image (and its mirror),
// takes the firmware out of the job and makes the padded copy, releasing
// the firmware. False when the job held no firmware or memory ran out.
bool TakePaddedFirmware(const WriteContext& write, KernelFile* kernel, PaddedFirmware* copy);

// A block address as the kernel takes it: bits 0-7, 8-15, 16-23.
std::array<std::uint8_t, 3> BlockAddressBytes(std::uint32_t address);

// One pass over the padded copy: the bar restarts at one step a block; a
// blank block only steps it, every other goes to visit(address) and steps
// it when visit returns true. False as soon as visit does.
template <typename Visit>
bool WalkBlocks(Feedback& feedback, const PaddedFirmware& copy, Visit visit) {
  feedback.ResetProgress(copy.length / BLOCK_SIZE, 1);
  for (std::int32_t a = 0; a < copy.length; a += BLOCK_SIZE) {
    const auto address = static_cast<std::uint32_t>(a);
    if (!IsBlankBlock(copy.View(), address) && !visit(address)) return false;
    feedback.StepProgress();
  }
  return true;
}

}  // namespace kaviro
