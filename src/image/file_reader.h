// Reading a whole file in large pieces, and the system's words for why not.
// Internal to the image module; one implementation per platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace kaviro {

class FileReader {
 public:
  FileReader() = default;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader();

  // Opens a regular file for reading. False (with Error() set) for a missing
  // file, no access, an empty path or a directory.
  bool Open(const std::filesystem::path& path);
  // Up to size bytes into buf: the number read, 0 at the end, -1 on error.
  long Read(char* buf, std::size_t size);
  // The system's error code of the last failure (errno, or GetLastError()).
  int Error() const { return error_; }

 private:
  std::intptr_t handle_ = -1;
  int error_ = 0;
};

// The system's description of an error code from FileReader::Error().
std::string SystemErrorText(int error);

}  // namespace kaviro
