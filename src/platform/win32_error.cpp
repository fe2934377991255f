/*
 * Asks FormatMessageW for the system's text of a Win32 error code into a zeroed buffer that always
 * keeps a terminator, converts it to UTF-8, then trims the trailing line break and spaces.
 */
#include "platform/win32_error.h"

#include "platform/wide_text.h"

namespace kaviro::win32 {

std::string SystemMessage(DWORD code) {
  wchar_t text[512] = {};
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 static_cast<DWORD>(std::size(text) - 1), nullptr);
  std::string message = Utf8FromWide(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

}  // namespace kaviro::win32
