#include <errno.h>
#include <gtest/gtest.h>

#include "image/image.h"

namespace kaviro {
namespace {

// /proc/self/mem opens, but reading its first page fails: a read error must
// fail the load rather than give whatever was read before it.
TEST(LoadMotImage, ReadErrorFailsTheLoad) {
  std::int32_t length = 0x5EED;
  MotLoadError error;
  EXPECT_EQ(LoadMotImage("/proc/self/mem", &length, &error), nullptr);
  EXPECT_EQ(length, 0x5EED);
  EXPECT_EQ(error.kind, MotLoadError::Kind::kOpen);
  EXPECT_EQ(error.sysError, EIO);
}

}  // namespace
}  // namespace kaviro
