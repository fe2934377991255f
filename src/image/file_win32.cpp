#include <windows.h>

#include "image/file_reader.h"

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
  wchar_t* text = nullptr;
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string utf8;
  if (text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size > 1) {
      utf8.resize(static_cast<size_t>(size - 1));
      WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    }
    LocalFree(text);
  }
  while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' '))
    utf8.pop_back();
  if (utf8.empty()) utf8 = "error " + std::to_string(error);
  return utf8;
}

}  // namespace kaviro
