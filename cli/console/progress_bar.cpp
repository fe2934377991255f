/*
 * Measures UTF-8 text in terminal columns, lays out the progress line from a BarView, and keeps
 * the BarModel state that feedback calls update. Reset starts a stage with its range and step,
 * MoveTo and SetText update it, and Stop ends guessing. View turns that state into a BarView,
 * counting bytes for the kernel stage and for the firmware pass, where only the plan's ranges
 * count. RenderBar then fits the view to the terminal's width.
 */
#include "console/progress_bar.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "flash/flash.h"
#include "job/texts.h"

namespace kaviro::cli {

namespace {

constexpr int kBarCells = 20;

constexpr Text kBarBytes{"%lld/%lld バイト", "%lld/%lld bytes"};
constexpr Text kBarLeft{"残り %s", "%s left"};
constexpr Text kBarFailed{"失敗", "failed"};
// Below this much of a step the rate says too little to guess the rest.
constexpr std::int64_t kEstimateAfterMs = 1000;

// The code point at text[*at], moving *at past it; malformed bytes count as
// one narrow character each.
std::uint32_t NextCodePoint(const std::string& text, std::size_t* at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(*at);
  // The lead byte sets the length: below 0xC0 one byte, then two, three or four, e.g. 0xE3 starts
  // three.
  const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (lead < 0x80 || *at + length > text.size()) {
    ++*at;
    return lead;
  }
  // The lead keeps its payload bits (0x7F >> 3 = 0x0F for three bytes) and each next byte adds
  // six, so E3 81 82 gives 0x3042.
  std::uint32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) value = value << 6 | (byte(*at + i) & 0x3F);
  *at += length;
  return value;
}

// Wide in the East Asian sense: what Japanese texts are made of.
bool IsWide(std::uint32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
         (c >= 0x3041 && c <= 0x33FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

std::string Clock(std::int64_t seconds) {
  char text[32];
  // Minutes do not wrap into hours: 125 seconds gives 2:05, and 3700 gives 61:40.
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

int DisplayWidth(const std::string& text) {
  int width = 0;
  for (std::size_t at = 0; at < text.size();) width += IsWide(NextCodePoint(text, &at)) ? 2 : 1;
  return width;
}

std::string FitWidth(const std::string& text, int columns) {
  if (DisplayWidth(text) <= columns) return text;
  // Zero or negative columns leave nothing, not even the mark.
  if (columns <= 0) return {};
  std::string out;
  int width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t begin = at;
    const int w = IsWide(NextCodePoint(text, &at)) ? 2 : 1;
    // With 10 columns, text already 8 wide stops before a wide character, since 8 + 2 exceeds 9.
    if (width + w > columns - 1) break;  // one column stays for the mark
    out.append(text, begin, at - begin);
    width += w;
  }
  // The mark counts as one column, so the result is at most columns wide.
  return out + "\xE2\x80\xA6";  // …
}

std::string RenderBar(const BarView& view, int columns) {
  std::string bar;
  if (view.range > 0) {
    const bool bytes = view.totalBytes > 0;
    const std::int64_t total = bytes ? view.totalBytes : view.range;
    const std::int64_t done =
        std::clamp<std::int64_t>(bytes ? view.doneBytes : view.position, 0, total);
    // Cells round down: 2048 of 6144 bytes gives 40960 / 6144 = 6 cells.
    const int cells = static_cast<int>(done * kBarCells / total);
    // Built by appending: GCC 12 sees a false overlap in "[" + std::string.
    bar += "  [";
    bar.append(static_cast<std::size_t>(cells), '#');
    bar.append(static_cast<std::size_t>(kBarCells - cells), '-');
    bar += "] ";
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "%3lld%%", static_cast<long long>(done * 100 / total));
    bar += numbers;
    if (bytes) {
      bar += "  ";
      bar += InLanguage(Say(kBarBytes, static_cast<long long>(done), static_cast<long long>(total)),
                        view.language);
    }
    if (view.failed) {
      bar += "  ";
      bar += InLanguage(Say(kBarFailed), view.language);
    } else if (view.estimate && done > 0 && done < total && view.elapsedMs >= kEstimateAfterMs) {
      // The time left follows the rate so far: 2048 bytes in 6000 ms leaves 6000 * 4096 / 2048 =
      // 12000 ms, shown as 0:12 once rounded up to seconds.
      const std::int64_t leftMs = view.elapsedMs * (total - done) / done;
      bar += "  ";
      bar += InLanguage(Say(kBarLeft, Clock((leftMs + 999) / 1000).c_str()), view.language);
    }
  }
  std::string text = view.text;
  std::replace(text.begin(), text.end(), '\n', ' ');
  // The text goes first, cut where needed so that the bar stays whole.
  const int room = std::max(columns - DisplayWidth(bar), 0);
  return FitWidth(FitWidth(text, room) + bar, columns);
}

// FirmwarePass compares the range against blocks_, so with 128-byte blocks 1000 bytes give 8
// blocks and 1024 give 9.
BarModel::BarModel(std::int32_t firmwareLength, Language language)
    // The padded copy always gains a block.
    : blocks_(firmwareLength / BLOCK_SIZE + 1), language_(language) {}

void BarModel::SetPlan(const ImagePlan& plan) { ranges_ = plan.ranges; }

// A new stage puts the position back to zero and measures elapsed time from nowMs, while stopped
// and failed carry over.
void BarModel::Reset(std::int32_t range, std::int32_t step, std::int64_t nowMs) {
  range_ = range;
  step_ = step;
  position_ = 0;
  startMs_ = nowMs;
}

void BarModel::MoveTo(std::int32_t position) { position_ = std::clamp(position, 0, range_); }

void BarModel::SetText(const std::string& text) { text_ = text; }

void BarModel::Stop(bool failed) {
  stopped_ = true;
  // Once set, failed stays set even through a later Stop(false).
  failed_ = failed_ || failed;
}

std::int64_t BarModel::BytesBefore(std::int32_t block) const {
  // Each range adds its overlap with [0, end): ranges [0,256) and [512,1024) with block 5 (end
  // 640) give 256 + 128 = 384.
  const std::int64_t end = std::int64_t{block} * BLOCK_SIZE;
  if (ranges_.empty()) return end;
  std::int64_t bytes = 0;
  for (const BlockRange& range : ranges_) {
    bytes += std::clamp<std::int64_t>(end - range.begin, 0, range.end - range.begin);
  }
  return bytes;
}

BarView BarModel::View(std::int64_t nowMs) const {
  BarView view;
  view.text = text_;
  view.range = range_;
  view.position = position_;
  // A step above one marks the kernel, whose range and position are already bytes.
  if (step_ > 1) {  // the kernel, in bytes
    view.totalBytes = range_;
    view.doneBytes = position_;
  } else if (FirmwarePass()) {
    view.totalBytes = BytesBefore(range_);
    view.doneBytes = BytesBefore(position_);
    // Reset never clears stopped_, so after Stop no time left is guessed again.
    view.estimate = !stopped_;
  }
  view.elapsedMs = nowMs - startMs_;
  view.failed = failed_;
  view.language = language_;
  return view;
}

int BarModel::Tenth() const {
  // The time does not matter here, so any nowMs will do.
  const BarView view = View(0);
  if (view.totalBytes > 0) return static_cast<int>(view.doneBytes * 10 / view.totalBytes);
  return range_ > 0 ? static_cast<int>(std::int64_t{position_} * 10 / range_) : 0;
}

std::int64_t SteadyMs() {
  using namespace std::chrono;
  // A steady clock never goes back, so differences between these values are elapsed times.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace kaviro::cli
