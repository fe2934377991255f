// What a write would do with an image: the 128-byte blocks it writes and
// skips, their ranges, and whether the image fits the robot's flash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kaviro::cli {

struct BlockRange {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;  // one past the last byte
};

struct ImagePlan {
  std::int32_t endAddress = 0;  // highest written address + 1
  std::int32_t blocks = 0;      // of the padded copy a write walks
  std::int32_t writtenBlocks = 0;
  std::int32_t blankBlocks = 0;
  std::vector<BlockRange> ranges;  // runs of written blocks, merged
  // The first address at or above the flash size that holds data (a byte
  // other than 0xFF), or -1 when the image fits.
  std::int64_t firstBeyond = -1;
};

// As a write walks the image: padded with 0xFF to whole blocks, one block
// more when the length is a multiple of 128 (always blank).
ImagePlan PlanImage(const std::uint8_t* image, std::int32_t length, std::uint32_t flashSize);

// A flash size argument: decimal, or hex after 0x. False when it is no
// number from 1 to 16 MiB.
bool ParseFlashSize(const std::string& text, std::uint32_t* size);

}  // namespace kaviro::cli
