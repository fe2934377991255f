/*
 * Predicts which blocks a flash write of an image sends or skips as blank, merges neighbouring
 * sent blocks into ranges, and finds the first data byte past the flash size; it also parses that
 * size argument.
 */
#include "report/image_plan.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "flash/flash.h"

namespace kaviro::cli {

ImagePlan PlanImage(const std::uint8_t* image, std::int32_t length, std::uint32_t flashSize) {
  ImagePlan plan;
  plan.endAddress = length;
  // The blocks a write walks: its padded copy's, whose bytes past the image
  // are 0xFF, as IsBlankBlock counts bytes past the end. No copy is needed.
  const std::span<const std::uint8_t> bytes(image, static_cast<std::size_t>(length));
  // There is always one block more than the length needs: with 128-byte blocks, 300 gives 384, and
  // 256 also gives 384 with a blank last block.
  const std::int32_t padded = length - length % BLOCK_SIZE + BLOCK_SIZE;
  plan.blocks = padded / BLOCK_SIZE;
  for (std::int32_t a = 0; a < padded; a += BLOCK_SIZE) {
    const auto address = static_cast<std::uint32_t>(a);
    if (IsBlankBlock(bytes, address)) {
      ++plan.blankBlocks;
      continue;
    }
    ++plan.writtenBlocks;
    // Only blank blocks split ranges; a written block starting at the last range's end extends
    // that range.
    if (!plan.ranges.empty() && plan.ranges.back().end == address) {
      plan.ranges.back().end = address + BLOCK_SIZE;
    } else {
      plan.ranges.push_back({address, address + BLOCK_SIZE});
    }
  }
  // When the flash size reaches the length this loop does not run, and firstBeyond stays -1.
  for (std::int64_t a = flashSize; a < length; ++a) {
    if (image[a] != 0xFF) {
      plan.firstBeyond = a;
      break;
    }
  }
  return plan;
}

bool ParseFlashSize(const std::string& text, std::uint32_t* size) {
  if (text.empty()) return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > 8) return false;
  // Signs and spaces fail here, though strtoul alone would accept them.
  const bool valid = std::all_of(digits.begin(), digits.end(), [&](char c) {
    return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
  });
  if (!valid) return false;
  const unsigned long value = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
  if (value == 0 || value > 0x1000000) return false;
  *size = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace kaviro::cli
