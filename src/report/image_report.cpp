/*
 * Turns a planned image into report lines and one JSON line. ImageLines gives, in order, the size
 * and record counts, the block tally, the range list and a fit or too-big verdict, the last worded
 * for the given audience. ImageJson carries the same facts plus the full, uncut range list.
 */
#include "report/image_report.h"

#include "report/checks.h"
#include "report/json_line.h"
#include "report/texts.h"

namespace kaviro::cli {

namespace {

// A list longer than this is cut to its first and last few.
constexpr std::size_t kRangesShown = 20;
constexpr std::size_t kRangesKeptEachEnd = 8;

std::int32_t BlocksIn(const BlockRange& range) {
  // Ranges are made of whole blocks, so this division is exact.
  return static_cast<std::int32_t>((range.end - range.begin) / 128);
}

Json JsonRanges(const std::vector<BlockRange>& ranges) {
  Json out = Json::array();
  for (const BlockRange& range : ranges)
    out.push_back({{"begin", range.begin}, {"end", range.end}});
  return out;
}

}  // namespace

std::vector<Message> ImageLines(const ImageFacts& image, Audience audience) {
  const ImagePlan& plan = image.plan;
  std::vector<Message> lines;
  lines.push_back(Say(texts::kImageEnd, image.file.c_str(), static_cast<unsigned>(image.length),
                      static_cast<long long>(image.stats.dataBytes),
                      static_cast<long long>(image.stats.records)));
  lines.push_back(Say(texts::kImageBlocks, plan.blocks, plan.writtenBlocks, plan.blankBlocks));
  lines.push_back(Say(texts::kImageRanges));
  if (plan.ranges.empty()) lines.push_back(Say(texts::kImageNoBlocks));
  const std::size_t count = plan.ranges.size();
  const bool cut = count > kRangesShown;
  for (std::size_t i = 0; i < count; ++i) {
    // For 25 ranges, indices 0 to 7 print. One line then counts the 9 hidden ranges (8 to 16) and
    // sums their blocks, and i jumps to 16, so the loop resumes at 17 and prints the last 8.
    if (cut && i == kRangesKeptEachEnd) {
      std::int32_t hidden = 0;
      for (std::size_t j = i; j < count - kRangesKeptEachEnd; ++j)
        hidden += BlocksIn(plan.ranges[j]);
      lines.push_back(
          Say(texts::kImageMoreRanges, static_cast<int>(count - 2 * kRangesKeptEachEnd), hidden));
      i = count - kRangesKeptEachEnd - 1;
      continue;
    }
    const BlockRange& range = plan.ranges[i];
    // The end is exclusive, so end - 1 shows the last byte of the range.
    lines.push_back(Say(texts::kImageRange, range.begin, range.end - 1, BlocksIn(range)));
  }
  if (plan.firstBeyond < 0) {
    lines.push_back(Say(texts::kImageFits, image.flashSize));
  } else {
    lines.push_back(
        TooBigText(static_cast<std::uint32_t>(plan.firstBeyond), image.flashSize, audience));
  }
  return lines;
}

std::string ImageJson(const ImageFacts& image) {
  const ImagePlan& plan = image.plan;
  Json object = {{"file", image.file},
                 {"end_address", image.length},
                 {"data_bytes", image.stats.dataBytes},
                 {"records", image.stats.records},
                 {"blocks", plan.blocks},
                 {"written_blocks", plan.writtenBlocks},
                 {"blank_blocks", plan.blankBlocks},
                 {"flash_size", image.flashSize},
                 {"fits", plan.firstBeyond < 0 ? 1 : 0}};
  // first_beyond appears only when the image does not fit, after fits as 1 or 0.
  if (plan.firstBeyond >= 0) object["first_beyond"] = plan.firstBeyond;
  object["ranges"] = JsonRanges(plan.ranges);
  return JsonLine(object);
}

}  // namespace kaviro::cli
