/*
 * The POSIX side of FileReader opens a descriptor and refuses directories. It reads again after
 * interrupted calls and takes error text from strerror. handle_ holds the descriptor until the
 * destructor closes it.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image/file_reader.h"

namespace kaviro {

FileReader::~FileReader() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool FileReader::Open(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // An empty path is reported as ENOENT, the same as a missing file.
    error_ = path.empty() ? ENOENT : errno;
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error_ = errno;
    close(fd);
    return false;
  }
  // A directory opens read-only on POSIX; it must fail here as on Windows.
  if (S_ISDIR(st.st_mode)) {
    error_ = EISDIR;
    close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

long FileReader::Read(char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = read(static_cast<int>(handle_), buf, size);
    if (n >= 0) return static_cast<long>(n);
    // A read cut short by a signal is retried and is not reported as a failure.
    if (errno != EINTR) {
      error_ = errno;
      return -1;
    }
  }
}

std::string SystemErrorText(int error) { return strerror(error); }

}  // namespace kaviro
