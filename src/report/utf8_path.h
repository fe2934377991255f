// Paths to and from the UTF-8 texts of arguments and messages.
#pragma once

#include <filesystem>
#include <string>

namespace kaviro::cli {

// A path from a UTF-8 argument.
inline std::filesystem::path PathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A path as UTF-8 for messages.
inline std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace kaviro::cli
