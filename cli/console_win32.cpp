/*
 * Rebuilds the arguments as UTF-8 from the wide command line rather than argv, and switches
 * console output to UTF-8.
 */
#include <windows.h>
#include <shellapi.h>

#include "console.h"

namespace kaviro::cli {

std::vector<std::string> Utf8Arguments(int, char**) {
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; wide && i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    // The size counts the terminating null, hence size - 1; a failed conversion (0) gives an empty
    // argument.
    std::string text(size > 0 ? static_cast<size_t>(size - 1) : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
    args.push_back(std::move(text));
  }
  LocalFree(wide);
  return args;
}

}  // namespace kaviro::cli
