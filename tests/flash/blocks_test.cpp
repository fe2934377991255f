#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "flash/flash.h"

namespace kaviro {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PadFirmware, CopiesTheImageAndFillsWholeBlocksWithFF) {
  struct {
    std::int32_t length, padded;
  } const kCases[] = {
      {0, 128}, {1, 128}, {100, 128}, {127, 128}, {128, 256}, {256, 384}, {0x100000, 0x100080},
  };
  for (const auto& c : kCases) {
    Bytes image(static_cast<size_t>(c.length));
    std::iota(image.begin(), image.end(), std::uint8_t{0});  // no 0xFF runs to hide in
    const PaddedFirmware padded = PadFirmware(image.data(), c.length);
    ASSERT_NE(padded.bytes, nullptr);
    ASSERT_EQ(padded.length, c.padded) << "length " << c.length;
    const std::uint8_t* copy = padded.bytes.get();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), copy)) << c.length;
    EXPECT_TRUE(std::all_of(copy + c.length, copy + padded.length, [](auto b) {
      return b == 0xFF;
    })) << c.length;
  }
}

TEST(PadFirmware, EmptyImageWithoutBytesGivesOneBlankBlock) {
  const PaddedFirmware padded = PadFirmware(nullptr, 0);
  ASSERT_NE(padded.bytes, nullptr);
  ASSERT_EQ(padded.length, BLOCK_SIZE);
  EXPECT_TRUE(IsBlankBlock(padded.View(), 0));
}

TEST(IsBlankBlock, OnlyAllFFIsBlank) {
  Bytes copy(3 * BLOCK_SIZE, 0xFF);
  EXPECT_TRUE(IsBlankBlock(copy, 0));
  for (int at : {0, 64, 127}) {
    copy[BLOCK_SIZE + at] = 0x00;
    EXPECT_FALSE(IsBlankBlock(copy, BLOCK_SIZE)) << "0x00 at " << at;
    copy[BLOCK_SIZE + at] = 0xFE;
    EXPECT_FALSE(IsBlankBlock(copy, BLOCK_SIZE)) << "0xFE at " << at;
    copy[BLOCK_SIZE + at] = 0xFF;
  }
  // Neighbours do not count: the block before and after stay blank.
  copy[BLOCK_SIZE] = 0x00;
  copy[2 * BLOCK_SIZE - 1] = 0x00;
  EXPECT_TRUE(IsBlankBlock(copy, 0));
  EXPECT_TRUE(IsBlankBlock(copy, 2 * BLOCK_SIZE));
}

TEST(BlockSum, AddsTheBlockModulo256) {
  struct {
    const char* name;
    Bytes block;
    std::uint8_t sum;
  } const kCases[] = {
      {"128 x 0x02 wraps to 0", Bytes(BLOCK_SIZE, 0x02), 0x00},
      {"128 x 0xFF", Bytes(BLOCK_SIZE, 0xFF), 0x80},
      {"all zero", Bytes(BLOCK_SIZE, 0x00), 0x00},
      {"0, 1, ..., 127 = 8128",
       [] {
         Bytes b(BLOCK_SIZE);
         std::iota(b.begin(), b.end(), std::uint8_t{0});
         return b;
       }(),
       0xC0},
  };
  for (const auto& c : kCases) {
    // At a block address past 0x10000, with non-zero neighbours either side.
    Bytes copy(0x10000 + 3 * BLOCK_SIZE, 0x11);
    std::copy(c.block.begin(), c.block.end(), copy.begin() + 0x10000 + BLOCK_SIZE);
    EXPECT_EQ(BlockSum(copy, 0x10000 + BLOCK_SIZE), c.sum) << c.name;
  }
}

// A block that runs past the end of the copy reads as padded: the bytes
// beyond count as 0xFF, and nothing past the end is read (ASan would say).
TEST(BlockSum, BytesPastTheEndCountAsFF) {
  Bytes copy(BLOCK_SIZE + 3, 0xFF);
  EXPECT_TRUE(IsBlankBlock(copy, BLOCK_SIZE));
  EXPECT_TRUE(IsBlankBlock(copy, 4 * BLOCK_SIZE));  // wholly beyond
  copy[BLOCK_SIZE + 2] = 0x00;
  EXPECT_FALSE(IsBlankBlock(copy, BLOCK_SIZE));
  // 0x00 + 127 x 0xFF = 32385 = 0x7E81
  EXPECT_EQ(BlockSum(copy, BLOCK_SIZE), 0x81);
  EXPECT_EQ(BlockSum(copy, 4 * BLOCK_SIZE), 0x80);  // 128 x 0xFF
  // An empty copy is blank everywhere.
  EXPECT_TRUE(IsBlankBlock({}, 0));
  EXPECT_EQ(BlockSum({}, 0), 0x80);
}

}  // namespace
}  // namespace kaviro
