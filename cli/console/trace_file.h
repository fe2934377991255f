// --trace FILE: every byte of a write, for a bug report. One line per
// transfer: the seconds since the write began, ">" sent or "<" received,
// the line's speed ("hid" for a USB HID report) and the bytes in hex; "#"
// lines note what is no transfer (a port opened, a read that timed out).
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "link/link_trace.h"

namespace kaviro::cli {

class TraceFile final : public LinkTrace {
 public:
  // Opens path for writing (replacing it); *error is the system's reason
  // when it cannot.
  static std::unique_ptr<TraceFile> Open(const std::filesystem::path& path, std::string* error);
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  void Bytes(Direction direction, int baud, std::span<const std::uint8_t> bytes) override;
  void Note(std::string_view text) override;

 private:
  explicit TraceFile(std::ofstream file);
  std::string Stamp() const;

  std::ofstream file_;
  const std::chrono::steady_clock::time_point start_;
};

}  // namespace kaviro::cli
