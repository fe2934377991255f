#include "console/whole_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace kaviro::cli {

namespace {

// The reason the last stream operation failed. The streams keep no error
// of their own; the C library under them sets errno.
std::string LastReason() { return std::strerror(errno != 0 ? errno : EIO); }

// Opens path in mode, writes size bytes and closes it; the reason otherwise.
bool WriteToFile(const std::filesystem::path& path, std::ios::openmode mode, const void* data,
                 std::size_t size, std::string* error) {
  errno = 0;
  std::ofstream out(path, std::ios::binary | mode);
  if (out) out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (out) out.close();
  if (out) return true;
  *error = LastReason();
  return false;
}

}  // namespace

bool ReadWholeFile(const std::filesystem::path& path, std::string* bytes, std::string* error) {
  // A directory opens on POSIX and reads as nothing.
  std::error_code code;
  if (std::filesystem::is_directory(path, code)) {
    *error = std::strerror(EISDIR);
    return false;
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  if (in) all << in.rdbuf();
  if (in && !in.bad()) {
    *bytes = all.str();
    return true;
  }
  *error = LastReason();
  return false;
}

bool WriteWholeFile(const std::filesystem::path& path, const void* data, std::size_t size,
                    std::string* error) {
  return WriteToFile(path, std::ios::trunc, data, size, error);
}

bool AppendToFile(const std::filesystem::path& path, const std::string& text, std::string* error) {
  return WriteToFile(path, std::ios::app, text.data(), text.size(), error);
}

}  // namespace kaviro::cli
