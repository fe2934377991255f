// What the command line needs from the system it runs on.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kaviro::cli {

// The command line as UTF-8 texts (on Windows from the wide command line),
// and the console set up to show UTF-8.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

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
