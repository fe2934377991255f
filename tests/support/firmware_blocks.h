// What a write makes of a firmware image, worked out plainly for tests to
// compare with: the padded copy and the blocks a write sends.
#pragma once

#include <cstdint>
#include <vector>

namespace kaviro::testing {

// The image followed by 0xFF up to whole 128-byte blocks, with one more
// block when its length already is a multiple of 128.
std::vector<std::uint8_t> Padded(const std::vector<std::uint8_t>& image);

// The addresses of the blocks of Padded(image) that are not all 0xFF.
std::vector<std::uint32_t> WrittenBlocks(const std::vector<std::uint8_t>& image);

}  // namespace kaviro::testing
