// kaviro-cli image: what a write of a file would do, and its bytes.
#include <cstdio>

#include "commands/commands.h"
#include "commands/preflight.h"
#include "console/console.h"
#include "console/whole_file.h"
#include "image/image.h"
#include "report/image_plan.h"
#include "report/image_report.h"
#include "report/output.h"
#include "report/texts.h"

namespace kaviro::cli {

int ImageCommand(const Arguments& args, Language language) {
  if (args.file.empty()) return UsageError("image", Say(texts::kNoFirmwareFile), language);
  std::int32_t length = 0;
  MotLoadStats stats;
  ImageBytes image;
  // An unreadable or a damaged file stops as a write of it would, before
  // anything is shown.
  if (Stop stop; !ReadFirmware(args.file, args.ignoreChecksums, Audience::kCommandLine, &image,
                               &length, &stats, &stop)) {
    for (const Message& line : stop.lines) {
      PrintLine(stderr, "kaviro-cli: " + InLanguage(line, language));
    }
    return kExitUntouched;
  }
  const std::uint32_t flashSize = args.flashSize.value_or(DefaultFlashSize());
  const ImagePlan plan = PlanImage(image.get(), length, flashSize);
  const ImageFacts facts{args.file, length, stats, plan, flashSize};
  std::string text;
  if (args.json) {
    text = ImageJson(facts) + "\n";
  } else {
    for (const Message& line : ImageLines(facts)) text += InLanguage(line, language) + "\n";
  }
  Print(stdout, text);
  // Nothing a write could send: say so as the write would, and make no OUT.
  if (length == 0) {
    Stop stop;
    NoDataStop(args.file, &stop);
    for (const Message& line : stop.lines) {
      PrintLine(stderr, "kaviro-cli: " + InLanguage(line, language));
    }
    return kExitUntouched;
  }

  std::string reason;
  if (!args.output.empty() && !WriteWholeFile(PathFromUtf8(args.output), image.get(),
                                              static_cast<std::size_t>(length), &reason)) {
    PrintLine(stderr, "kaviro-cli: " +
                          InLanguage(Say(texts::kCannotWrite, args.output.c_str(), reason.c_str()),
                                     language));
    return kExitUntouched;
  }
  return plan.firstBeyond < 0 ? kExitOk : kExitFailed;
}

}  // namespace kaviro::cli
