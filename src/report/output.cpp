#include "report/output.h"

#include <string>

namespace kaviro::cli {

void Print(std::FILE* stream, std::string_view text) {
  // The stream's error flag marks it gone: nothing more is tried on it.
  if (std::ferror(stream)) return;
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) return;
  std::fflush(stream);
}

void PrintLine(std::FILE* stream, std::string_view text) {
  if (std::ferror(stream)) return;
  // One write with its line end: a child's lines then stay whole in the
  // pipe that its output and error share.
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace kaviro::cli
