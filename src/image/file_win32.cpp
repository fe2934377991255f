#include <windows.h>

#include "image/file_reader.h"
#include "platform/win32_error.h"

namespace kaviro {

FileReader::~FileReader() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool FileReader::Open(const std::filesystem::path& path) {
  if (path.empty()) {
    error_ = ERROR_FILE_NOT_FOUND;
    return false;
  }
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open. Sharing as
  // the C runtime's fopen does, so a file an editor still holds opens too.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error_ = static_cast<int>(GetLastError());
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return true;
}

long FileReader::Read(char* buf, std::size_t size) {
  DWORD got = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buf, static_cast<DWORD>(size), &got, nullptr)) {
    error_ = static_cast<int>(GetLastError());
    return -1;
  }
  return static_cast<long>(got);
}

std::string SystemErrorText(int error) {
  const std::string text = win32::SystemMessage(static_cast<DWORD>(error));
  return text.empty() ? "error " + std::to_string(error) : text;
}

}  // namespace kaviro
