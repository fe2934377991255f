/*
 * Pads a firmware image to whole 128-byte blocks and reads single blocks of such a copy.
 * PadFirmware copies the image and fills the rest with 0xFF. IsBlankBlock and BlockSum clip the
 * block to the copy through BlockIn and count the clipped bytes as 0xFF, so a short copy answers
 * as a padded one would.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "flash/flash.h"

namespace kaviro {

PaddedFirmware PadFirmware(const std::uint8_t* image, std::int32_t length) {
  PaddedFirmware padded;
  if (length < 0) length = 0;
  // For example, 300 bytes become 300 - 44 + 128 = 384, and 0 bytes become 128.
  padded.length = length - (length % BLOCK_SIZE) + BLOCK_SIZE;
  padded.bytes.reset(new (std::nothrow) std::uint8_t[static_cast<size_t>(padded.length)]);
  if (!padded.bytes) {
    padded.length = 0;
    return padded;
  }
  // Skipped for length 0, so an empty image's pointer is never read.
  if (length > 0) std::memcpy(padded.bytes.get(), image, static_cast<size_t>(length));
  std::fill(padded.bytes.get() + length, padded.bytes.get() + padded.length, 0xFF);
  return padded;
}

namespace {

// The part of the block at address that lies inside copy.
std::span<const std::uint8_t> BlockIn(std::span<const std::uint8_t> copy, std::uint32_t address) {
  // At or past the end, the block is empty and counts as all 0xFF: blank, with sum 128 × 255 mod
  // 256 = 0x80.
  if (address >= copy.size()) return {};
  return copy.subspan(address, std::min<std::size_t>(BLOCK_SIZE, copy.size() - address));
}

}  // namespace

bool IsBlankBlock(std::span<const std::uint8_t> copy, std::uint32_t address) {
  const std::span<const std::uint8_t> block = BlockIn(copy, address);
  return std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0xFF; });
}

std::uint8_t BlockSum(std::span<const std::uint8_t> copy, std::uint32_t address) {
  const std::span<const std::uint8_t> block = BlockIn(copy, address);
  unsigned sum = 0xFFu * static_cast<unsigned>(BLOCK_SIZE - block.size());
  for (const std::uint8_t byte : block) sum += byte;
  return static_cast<std::uint8_t>(sum);
}

}  // namespace kaviro
