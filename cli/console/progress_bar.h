// The progress line shown on a terminal: the step's text, a bar, bytes
// done, the time left of the firmware's pass, fitted to the terminal's width.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/image_plan.h"
#include "report/language.h"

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
  // The bytes to write (blank blocks left out) and those done, when the
  // stage counts bytes; the bar and the numbers show this one count.
  std::int64_t totalBytes = 0;
  std::int64_t doneBytes = 0;
  bool estimate = false;       // the firmware's pass: the time left may be guessed
  std::int64_t elapsedMs = 0;  // since the bar was last reset
  bool failed = false;         // the write failed or was aborted: the bar stops, marked
  Language language = Language::kEnglish;
};

// The step's text first, then the bar, e.g. "Writing the firmware.  [#######-------------]
// 35%  2048/6144 bytes  0:12 left", at most columns wide (the text is cut
// before the bar is).
std::string RenderBar(const BarView& view, int columns);

// The bar's state, fed from the feedback operations. Which stage counts
// bytes follows from its range and step: the kernel goes out in chunks
// (step > 1, position in bytes), the firmware in 128-byte blocks (range =
// its padded length / 128, step 1), of which only the blocks the plan
// writes count; the other stages count attempts.
class BarModel {
 public:
  explicit BarModel(std::int32_t firmwareLength, Language language = Language::kEnglish);
  // The blocks a write sends; without it every block of the padded copy counts.
  void SetPlan(const ImagePlan& plan);
  void Reset(std::int32_t range, std::int32_t step, std::int64_t nowMs);
  void MoveTo(std::int32_t position);
  void SetText(const std::string& text);
  // The write ended without success, or is being aborted: no more time
  // left is guessed, and a failed bar says so.
  void Stop(bool failed);
  BarView View(std::int64_t nowMs) const;
  bool HasBar() const { return range_ > 0; }
  // How far the stage is, in tenths of the count the bar shows.
  int Tenth() const;

 private:
  bool FirmwarePass() const { return range_ == blocks_ && step_ == 1; }
  std::int64_t BytesBefore(std::int32_t block) const;

  std::int32_t blocks_;
  Language language_;
  std::vector<BlockRange> ranges_;  // empty: every block counts
  std::int32_t range_ = 0, step_ = 0, position_ = 0;
  std::int64_t startMs_ = 0;
  bool stopped_ = false, failed_ = false;
  std::string text_;
};

// Milliseconds of a steady clock.
std::int64_t SteadyMs();

}  // namespace kaviro::cli
