#include <algorithm>
#include <cstring>
#include <new>

#include "flash/flash.h"

namespace kaviro {

PaddedFirmware PadFirmware(const std::uint8_t* image, std::int32_t length) {
  PaddedFirmware padded;
  if (length < 0) length = 0;
  padded.length = length - (length % BLOCK_SIZE) + BLOCK_SIZE;
  padded.bytes.reset(new (std::nothrow) std::uint8_t[static_cast<size_t>(padded.length)]);
  if (!padded.bytes) {
    padded.length = 0;
    return padded;
  }
  if (length > 0) std::memcpy(padded.bytes.get(), image, static_cast<size_t>(length));
  std::fill(padded.bytes.get() + length, padded.bytes.get() + padded.length, 0xFF);
  return padded;
}

bool IsBlankBlock(const std::uint8_t* copy, std::uint32_t address) {
  const std::uint8_t* block = copy + address;
  return std::all_of(block, block + BLOCK_SIZE, [](std::uint8_t b) { return b == 0xFF; });
}

std::uint8_t BlockSum(const std::uint8_t* copy, std::uint32_t address) {
  unsigned sum = 0;
  for (int i = 0; i < BLOCK_SIZE; ++i) sum += copy[address + i];
  return static_cast<std::uint8_t>(sum);
}

}  // namespace kaviro
