// The progress line shown on a terminal: a bar, bytes done, the time left
// of the current step and the step's text, fitted to the terminal's width.
#pragma once

#include <cstdint>
#include <string>

namespace kaviro::cli {

// Columns text takes on a terminal: East Asian wide characters take two.
int DisplayWidth(const std::string& text);
// text cut to at most columns, never inside a character; "…" marks a cut.
std::string FitWidth(const std::string& text, int columns);

// What the line shows.
struct BarView {
  std::string text;  // the current step's text, on one line
  std::int32_t range = 0;
  std::int32_t position = 0;
  std::int32_t unitBytes = 0;  // bytes per unit of position; 0 when the bar counts no bytes
  std::int64_t elapsedMs = 0;  // since the bar was last reset
};

// e.g. "[#######-------------]  35%  4608/13184 bytes  0:12 left  Writing …",
// at most columns wide.
std::string RenderBar(const BarView& view, int columns);

// The bar's state, fed from the feedback operations. Which stage counts
// bytes follows from its range and step: the kernel goes out in chunks
// (step > 1, position in bytes), the firmware in 128-byte blocks (range =
// its padded length / 128, step 1); the other stages count attempts.
class BarModel {
 public:
  explicit BarModel(std::int32_t firmwareLength);
  void Reset(std::int32_t range, std::int32_t step, std::int64_t nowMs);
  void MoveTo(std::int32_t position);
  void SetText(const std::string& text);
  BarView View(std::int64_t nowMs) const;
  bool HasBar() const { return range_ > 0; }

 private:
  std::int32_t blocks_;
  std::int32_t range_ = 0, step_ = 0, position_ = 0;
  std::int64_t startMs_ = 0;
  std::string text_;
};

// Milliseconds of a steady clock.
std::int64_t SteadyMs();

}  // namespace kaviro::cli
