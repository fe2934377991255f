#include "report/output.h"

namespace kaviro::cli {

void Print(std::FILE* stream, std::string_view text) {
  // The stream's error flag marks it gone: nothing more is tried on it.
  if (std::ferror(stream)) return;
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return;
  std::fflush(stream);
}

void PrintLine(std::FILE* stream, std::string_view text) {
  if (std::ferror(stream)) return;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace kaviro::cli
