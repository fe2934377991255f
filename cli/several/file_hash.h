// The SHA-256 of a file's bytes, as `sha256sum` prints it, to record which
// firmware went into a robot.
#pragma once

#include <filesystem>
#include <string>

namespace kaviro::cli {

// 64 lowercase hex digits of data's SHA-256.
std::string Sha256Hex(const std::string& data);

}  // namespace kaviro::cli
