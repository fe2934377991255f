/*
 * Builds a two-language Message by filling a format Text's %s places from the parts' Japanese and
 * English, and keeps &format as its source.
 */
#include "report/texts.h"

#include <vector>

namespace kaviro::cli {

namespace {

// format with its %s places filled from parts in order.
std::string Fill(const char* format, const std::vector<const std::string*>& parts) {
  std::string out;
  std::size_t next = 0;
  for (const char* c = format; *c; ++c) {
    // A %s beyond the last part is copied as it stands: "%s%s" with one part A gives "A%s".
    if (c[0] == '%' && c[1] == 's' && next < parts.size()) {
      out += *parts[next++];
      ++c;
    } else {
      out += *c;
    }
  }
  return out;
}

}  // namespace

Message Compose(const Text& format, std::initializer_list<Message> parts) {
  std::vector<const std::string*> ja, en;
  for (const Message& part : parts) {
    ja.push_back(&part.ja);
    en.push_back(&part.en);
  }
  return {Fill(format.ja, ja), Fill(format.en, en), &format};
}

}  // namespace kaviro::cli
