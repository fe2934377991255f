/*
 * Builds, for tests to compare against, the padded copy of a firmware image and the addresses of
 * the blocks in it that are not blank.
 */
#include "firmware_blocks.h"

#include "flash/flash.h"

namespace kaviro::testing {

std::vector<std::uint8_t> Padded(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint8_t> padded(image);
  // This always adds 1 to 128 bytes of 0xFF: a 200-byte image becomes 256 bytes, and a 256-byte
  // image becomes 384.
  padded.resize(image.size() - image.size() % BLOCK_SIZE + BLOCK_SIZE, 0xFF);
  return padded;
}

std::vector<std::uint32_t> WrittenBlocks(const std::vector<std::uint8_t>& image) {
  const std::vector<std::uint8_t> padded = Padded(image);
  std::vector<std::uint32_t> blocks;
  for (std::uint32_t a = 0; a < padded.size(); a += BLOCK_SIZE) {
    if (!IsBlankBlock(padded, a)) blocks.push_back(a);
  }
  return blocks;
}

}  // namespace kaviro::testing
