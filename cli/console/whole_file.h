// Reading and writing a whole file at once, with the system's reason when
// it cannot be done.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kaviro::cli {

// The file's bytes into *bytes. False with the reason in *error when it
// cannot be opened or read to its end.
bool ReadWholeFile(const std::filesystem::path& path, std::string* bytes, std::string* error);

// Makes the file (or truncates it) and writes size bytes. False with the
// reason in *error when it cannot be made or written to its end.
bool WriteWholeFile(const std::filesystem::path& path, const void* data, std::size_t size,
                    std::string* error);

// Appends text to the file, made when missing. False with the reason in
// *error when it cannot be opened or written.
bool AppendToFile(const std::filesystem::path& path, const std::string& text, std::string* error);

}  // namespace kaviro::cli
