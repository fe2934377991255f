// The system's words for a Win32 error code, in UTF-8 without the line
// break FormatMessage ends with. Windows only.
#pragma once

#include <windows.h>

#include <string>

namespace kaviro::win32 {

std::string SystemMessage(DWORD code);

}  // namespace kaviro::win32
