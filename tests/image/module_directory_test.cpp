#include <gtest/gtest.h>

#include <filesystem>

#include "image/image.h"
#include "temp_dir.h"

namespace kaviro {
namespace {

bool IsSeparator(std::filesystem::path::value_type c) { return c == '/' || c == '\\'; }

TEST(ModuleDirectory, NamesTheDirectoryOfThisBinaryWithItsSeparator) {
  const std::filesystem::path::string_type directory = ModuleDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_TRUE(IsSeparator(directory.back()));
  const std::filesystem::path path(directory);
  EXPECT_TRUE(path.is_absolute()) << path;
  EXPECT_TRUE(std::filesystem::is_regular_file(path / KAVIRO_TEST_BINARY_NAME)) << path;
}

// The workers make it current and then load the kernel by its bare name, so
// it must not depend on the current directory, and the buffer is reused.
TEST(ModuleDirectory, DoesNotFollowTheCurrentDirectory) {
  const std::filesystem::path::string_type before = ModuleDirectory();
  testing::TempDir elsewhere;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  const auto* again = ModuleDirectory();
  const std::filesystem::path::string_type after = again;
  std::filesystem::current_path(previous);
  EXPECT_EQ(after, before);
  EXPECT_EQ(again, ModuleDirectory());
}

}  // namespace
}  // namespace kaviro
