/*
 * Writes the --trace log. Open creates the file with a header and starts the clock. Each later
 * Bytes or Note call appends one line, stamped with the seconds since Open and flushed at once.
 */
#include "console/trace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kaviro::cli {

std::unique_ptr<TraceFile> TraceFile::Open(const std::filesystem::path& path, std::string* error) {
  // Cleared first so that a failure which sets no errno gets the generic reason rather than a
  // stale one.
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    *error = errno != 0 ? std::strerror(errno) : "cannot be made";
    return nullptr;
  }
  file << "# kaviro-cli trace: seconds since the write began, > sent or < received, the "
          "line's speed (hid: a USB HID report), the bytes in hex\n";
  // new, not make_unique, because the constructor is private.
  return std::unique_ptr<TraceFile>(new TraceFile(std::move(file)));
}

TraceFile::TraceFile(std::ofstream file)
    : file_(std::move(file)), start_(std::chrono::steady_clock::now()) {}

std::string TraceFile::Stamp() const {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  char stamp[32];
  // Six decimals give microseconds: 1.5 s reads 1.500000.
  std::snprintf(stamp, sizeof stamp, "%.6f", seconds);
  return stamp;
}

void TraceFile::Bytes(Direction direction, int baud, std::span<const std::uint8_t> bytes) {
  std::string line = Stamp();
  line += direction == Direction::kSent ? " > " : " < ";
  // A baud of zero or less marks a HID report.
  line += baud > 0 ? std::to_string(baud) : std::string("hid");
  static constexpr char kHex[] = "0123456789abcdef";
  for (const std::uint8_t byte : bytes) {
    line += ' ';
    line += kHex[byte >> 4];
    line += kHex[byte & 0xF];
  }
  line += '\n';
  // Flushed at once: a trace is for the write that did not end well.
  file_ << line << std::flush;
}

void TraceFile::Note(std::string_view text) {
  file_ << Stamp() << " # " << text << '\n' << std::flush;
}

}  // namespace kaviro::cli
