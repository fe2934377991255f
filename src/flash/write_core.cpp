/*
 * Turns a worker thread's parameter into a write and its link session, loads the kernel and checks
 * its payload, swaps the kernel for the padded firmware at the end of the boot stage, and spells
 * block addresses as three bytes. LoadKernelFile must run before TakePaddedFirmware, which
 * releases the kernel image and clears its mirror in the job.
 */
#include "flash/write_core.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace kaviro {

WriteContext ContextOf(void* parameter) {
  return parameter ? *static_cast<const WriteContext*>(parameter) : DialogContext();
}

LinkSession& SessionOf(const WriteContext& write) {
  return write.link ? *write.link : CurrentLinkSession();
}

WriteSteps::WriteSteps(const WriteContext& write) : write_(write), link_(SessionOf(write)) {}

bool LoadKernelFile(const WriteContext& write, const char* fileName, KernelFile* kernel) {
  write.feedback->SetStatus(Say(texts::kLoadingKernel));
  std::error_code ignored;  // a folder that cannot be entered shows as a missing kernel
  std::filesystem::current_path(KernelDirectory(write), ignored);
  kernel->image = LoadMotImage(fileName, &kernel->length);
  write.job->kernelImage = kernel->image.get();
  // The payload is what lies past KERNEL_BASE, so a file of KERNEL_BASE + 0x1200 bytes gives
  // 0x1200, which the check below bounds to 1..0xFFFF.
  kernel->payload = kernel->length - static_cast<std::int32_t>(KERNEL_BASE);
  return kernel->image && kernel->payload > 0 && kernel->payload <= KERNEL_PAYLOAD_MAX;
}

bool TakePaddedFirmware(const WriteContext& write, KernelFile* kernel, PaddedFirmware* copy) {
  kernel->image.reset();
  write.job->kernelImage = nullptr;
  ImageBytes firmware = std::move(write.job->firmwareImage);
  if (!firmware) return false;
  *copy = PadFirmware(firmware.get(), write.job->firmwareLength);
  firmware.reset();
  // Out of memory for the copy: the firmware cannot be cut into blocks.
  return copy->bytes != nullptr;
}

// Low byte first, so 0x012345 goes out as 0x45, 0x23, 0x01.
std::array<std::uint8_t, 3> BlockAddressBytes(std::uint32_t address) {
  return {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address >> 16)};
}

}  // namespace kaviro
