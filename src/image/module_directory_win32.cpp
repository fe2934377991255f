#include <windows.h>

#include "image/image.h"

namespace kaviro {

namespace {
wchar_t moduleDirectory[MAX_PATH];
}

const wchar_t* ModuleDirectory() {
  const DWORD size = GetModuleFileNameW(GetModuleHandleW(nullptr), moduleDirectory, MAX_PATH);
  // A path cut off at MAX_PATH is not terminated; never read past the buffer.
  DWORD end = size < MAX_PATH ? size : MAX_PATH - 1;
  moduleDirectory[end] = L'\0';
  while (end > 0 && moduleDirectory[end - 1] != L'\\') moduleDirectory[--end] = L'\0';
  return moduleDirectory;
}

}  // namespace kaviro
