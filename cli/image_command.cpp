// kaviro-cli image: what a write of a file would do, and its bytes.
#include <cstdio>
#include <fstream>

#include "cli_texts.h"
#include "commands.h"
#include "console.h"
#include "image/image.h"
#include "image_plan.h"
#include "json.h"
#include "output.h"
#include "preflight.h"

namespace kaviro::cli {

namespace {

// A list longer than this is cut to its first and last few.
constexpr std::size_t kRangesShown = 20;
// With more than kRangesShown ranges, the text lists the first 8 and the last 8 and folds the
// middle into one line. With 25 ranges: ranges 0–7, one line for 9 ranges, then ranges 16–24.
constexpr std::size_t kRangesKeptEachEnd = 8;

// A range's end is exclusive, as the text output's end - 1 shows, so begin 0x100 and end 0x300
// give 0x200 / 128 = 4 blocks.
std::int32_t BlocksIn(const BlockRange& range) {
  return static_cast<std::int32_t>((range.end - range.begin) / 128);
}

// Builds the array by hand: a comma goes before every element except the first, which is detected
// by out holding more than its opening "[".
std::string JsonRanges(const std::vector<BlockRange>& ranges) {
  std::string out = "[";
  for (const BlockRange& range : ranges) {
    if (out.size() > 1) out += ',';
    out += JsonObject()
               .Add("begin", std::int64_t{range.begin})
               .Add("end", std::int64_t{range.end})
               .Text();
  }
  return out + "]";
}

}  // namespace

// Loads the file, plans it against the flash size, and prints a JSON object or a text report. It
// then writes the loaded image to --output when one is given. An unreadable file or a failed
// output write gives kExitUntouched. Data beyond the flash gives kExitFailed, even though the
// output file has still been written.
int ImageCommand(const Arguments& args, Language language) {
  if (args.file.empty()) return UsageError("image", "no firmware file given");
  std::int32_t length = 0;
  MotLoadError error;
  MotLoadStats stats;
  const ImageBytes image = LoadMotImage(PathFromUtf8(args.file), &length, &error, &stats);
  if (!image) {
    PrintLine(stderr, "kaviro-cli: " + InLanguage(Say(texts::kCannotRead, args.file.c_str(),
                                                      MotLoadErrorText(error).c_str()),
                                                  language));
    return kExitUntouched;
  }
  // Without --flash-size the limit is DefaultFlashSize(), the same one the write's checks use.
  const std::uint32_t flashSize = args.flashSize.value_or(DefaultFlashSize());
  const ImagePlan plan = PlanImage(image.get(), length, flashSize);
  const auto say = [&](const Message& message) { return InLanguage(message, language); };

  std::string text;
  if (args.json) {
    JsonObject object;
    object.Add("file", args.file)
        .Add("end_address", length)
        .Add("data_bytes", stats.dataBytes)
        .Add("records", stats.records)
        .Add("blocks", plan.blocks)
        .Add("written_blocks", plan.writtenBlocks)
        .Add("blank_blocks", plan.blankBlocks)
        .Add("flash_size", std::int64_t{flashSize})
        .Add("fits", plan.firstBeyond < 0 ? 1 : 0);
    if (plan.firstBeyond >= 0) object.Add("first_beyond", plan.firstBeyond);
    const std::string members = object.Text();
    // Drops the object's last character, its closing brace, so that the hand-built ranges array
    // can be appended as one more member before a new brace and newline.
    text = members.substr(0, members.size() - 1) + ",\"ranges\":" + JsonRanges(plan.ranges) + "}\n";
  } else {
    const auto line = [&](const Message& message) { text += say(message) + "\n"; };
    line(Say(texts::kImageEnd, args.file.c_str(), static_cast<unsigned>(length),
             static_cast<long long>(stats.dataBytes), static_cast<long long>(stats.records)));
    line(Say(texts::kImageBlocks, plan.blocks, plan.writtenBlocks, plan.blankBlocks));
    line(Say(texts::kImageRanges));
    if (plan.ranges.empty()) line(Say(texts::kImageNoBlocks));
    const std::size_t count = plan.ranges.size();
    const bool cut = count > kRangesShown;
    for (std::size_t i = 0; i < count; ++i) {
      // At i == 8 in a cut list, the blocks of the hidden middle ranges are summed for one summary
      // line. i is then set so that ++i resumes at count - 8. With count 25, j runs 8..16, and i
      // becomes 16, so the next range shown is 17.
      if (cut && i == kRangesKeptEachEnd) {
        std::int32_t hidden = 0;
        for (std::size_t j = i; j < count - kRangesKeptEachEnd; ++j)
          hidden += BlocksIn(plan.ranges[j]);
        line(
            Say(texts::kImageMoreRanges, static_cast<int>(count - 2 * kRangesKeptEachEnd), hidden));
        i = count - kRangesKeptEachEnd - 1;
        continue;
      }
      const BlockRange& range = plan.ranges[i];
      line(Say(texts::kImageRange, range.begin, range.end - 1, BlocksIn(range)));
    }
    if (plan.firstBeyond < 0) {
      line(Say(texts::kImageFits, flashSize));
    } else {
      line(Say(texts::kTooBig, static_cast<unsigned>(plan.firstBeyond), flashSize));
    }
  }
  Print(stdout, text);

  if (!args.output.empty()) {
    std::ofstream stream(PathFromUtf8(args.output), std::ios::binary | std::ios::trunc);
    // Exactly length bytes are written, the end address the loader reported, so the file holds the
    // image from its first byte up to that address.
    stream.write(reinterpret_cast<const char*>(image.get()), length);
    stream.close();
    // The stream is closed before it is tested, so a failure while flushing on close is also
    // reported.
    if (!stream) {
      PrintLine(stderr, "kaviro-cli: cannot write '" + args.output + "'");
      return kExitUntouched;
    }
  }
  // The exit status depends only on the fit, never on the --json choice.
  return plan.firstBeyond < 0 ? kExitOk : kExitFailed;
}

}  // namespace kaviro::cli
