#include "flash/write_core.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace kaviro {

bool LoadKernelFile(const char* fileName, KernelFile* kernel) {
  SetStatus(Say(texts::kLoadingKernel));
  std::error_code ignored;  // a folder that cannot be entered shows as a missing kernel
  std::filesystem::current_path(KernelDirectory(), ignored);
  kernel->image = LoadMotImage(fileName, &kernel->length);
  WriteJob.kernelImage = kernel->image.get();
  kernel->payload = kernel->length - static_cast<std::int32_t>(KERNEL_BASE);
  return kernel->image && kernel->payload > 0 && kernel->payload <= KERNEL_PAYLOAD_MAX;
}

bool TakePaddedFirmware(KernelFile* kernel, PaddedFirmware* copy) {
  kernel->image.reset();
  WriteJob.kernelImage = nullptr;
  ImageBytes firmware = std::move(WriteJob.firmwareImage);
  if (!firmware) return false;
  *copy = PadFirmware(firmware.get(), WriteJob.firmwareLength);
  firmware.reset();
  // Out of memory for the copy: the firmware cannot be cut into blocks.
  return copy->bytes != nullptr;
}

std::array<std::uint8_t, 3> BlockAddressBytes(std::uint32_t address) {
  return {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address >> 16)};
}

}  // namespace kaviro
