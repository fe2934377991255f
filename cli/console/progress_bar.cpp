#include "console/progress_bar.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "flash/flash.h"

namespace kaviro::cli {

namespace {

constexpr int kBarCells = 20;
// Below this much of a step the rate says too little to guess the rest.
constexpr std::int64_t kEstimateAfterMs = 1000;

// The code point at text[*at], moving *at past it; malformed bytes count as
// one narrow character each.
std::uint32_t NextCodePoint(const std::string& text, std::size_t* at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(*at);
  const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (lead < 0x80 || *at + length > text.size()) {
    ++*at;
    return lead;
  }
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
  if (columns <= 0) return {};
  std::string out;
  int width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t begin = at;
    const int w = IsWide(NextCodePoint(text, &at)) ? 2 : 1;
    if (width + w > columns - 1) break;  // one column stays for the mark
    out.append(text, begin, at - begin);
    width += w;
  }
  return out + "\xE2\x80\xA6";  // …
}

std::string RenderBar(const BarView& view, int columns) {
  std::string line;
  if (view.range > 0) {
    const std::int32_t position = std::clamp(view.position, 0, view.range);
    const int cells = static_cast<int>(std::int64_t{position} * kBarCells / view.range);
    // Built by appending: GCC 12 sees a false overlap in "[" + std::string.
    line += '[';
    line.append(static_cast<std::size_t>(cells), '#');
    line.append(static_cast<std::size_t>(kBarCells - cells), '-');
    line += "] ";
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "%3lld%%",
                  static_cast<long long>(std::int64_t{position} * 100 / view.range));
    line += numbers;
    if (view.unitBytes > 0) {
      std::snprintf(numbers, sizeof numbers, "  %lld/%lld bytes",
                    static_cast<long long>(position) * view.unitBytes,
                    static_cast<long long>(view.range) * view.unitBytes);
      line += numbers;
    }
    if (position > 0 && position < view.range && view.elapsedMs >= kEstimateAfterMs) {
      const std::int64_t leftMs = view.elapsedMs * (view.range - position) / position;
      line += "  ";
      line += Clock((leftMs + 999) / 1000);
      line += " left";
    }
    line += "  ";
  }
  std::string text = view.text;
  std::replace(text.begin(), text.end(), '\n', ' ');
  return FitWidth(line + text, columns);
}

BarModel::BarModel(std::int32_t firmwareLength)
    : blocks_(firmwareLength / BLOCK_SIZE + 1) {}  // the padded copy always gains a block

void BarModel::Reset(std::int32_t range, std::int32_t step, std::int64_t nowMs) {
  range_ = range;
  step_ = step;
  position_ = 0;
  startMs_ = nowMs;
}

void BarModel::MoveTo(std::int32_t position) { position_ = std::clamp(position, 0, range_); }

void BarModel::SetText(const std::string& text) { text_ = text; }

BarView BarModel::View(std::int64_t nowMs) const {
  BarView view;
  view.text = text_;
  view.range = range_;
  view.position = position_;
  view.unitBytes = step_ > 1 ? 1 : (range_ == blocks_ && step_ == 1 ? BLOCK_SIZE : 0);
  view.elapsedMs = nowMs - startMs_;
  return view;
}

std::int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace kaviro::cli
