// The web page's core: the same checks, write procedures, events and
// explanations as kaviro-cli, called from web/kaviro.js. Files reach it
// through the module's in-memory file system; events and the end leave it as
// the JSON lines of `kaviro-cli write --json`.
#include <emscripten.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "flash/flash.h"
#include "job/job.h"
#include "link/link_report.h"
#include "link/serial.h"
#include "report/checks.h"
#include "report/events.h"
#include "report/image_report.h"
#include "report/json_line.h"
#include "report/texts.h"
#include "report/utf8_path.h"
#include "report/write_driver.h"

namespace kaviro::cli {

namespace {

// The page's JavaScript, kept as written.
// clang-format off
EM_JS(void, web_emit, (const char* line), { Module.kaviroEmit(UTF8ToString(line)); });
// The page's timer: one that a hidden tab does not slow down (web/link.js).
EM_ASYNC_JS(void, web_pause, (int ms), { await Module.kaviroLink.pause(ms); });
// clang-format on

void Pause(int milliseconds) { web_pause(milliseconds); }

// The write under way, for the Abort button.
const WriteContext* running = nullptr;

Language LanguageOf(int japanese) { return japanese ? Language::kJapanese : Language::kEnglish; }

// A string for the page, which frees it.
char* ForPage(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The page puts a file under the name the user knows it by into a folder of
// its own, and makes that folder current, so that messages name the file
// as the user does. The write procedure later changes the current folder.
std::string InFolder(const char* folder, const char* name) {
  std::error_code ignored;
  std::filesystem::current_path(PathFromUtf8(folder), ignored);
  return name;
}

// Lines in both languages: [{"ja":…,"en":…}, …].
Json JsonLines(const std::vector<Message>& lines) {
  Json out = Json::array();
  for (const Message& line : lines) out.push_back(Json{{"ja", line.ja}, {"en", line.en}});
  return out;
}

// The write's own end when it was aborted before it began.
WriteEnd AbortedBeforeStart(const std::string& device, Language language) {
  WriteFacts facts;
  facts.abortRequested = true;
  facts.device = device;
  facts.audience = Audience::kWebPage;
  return Explain(facts, language);
}

}  // namespace

// What `kaviro-cli image FILE --json` prints, for the file name in folder. Lines in both languages
// are added as "lines": [{"ja":…,"en":…}, …]. On a file that cannot be read, the object holds only
// "error" (in both languages: "error_ja", "error_en").
char* Image(const char* folder, const char* name, std::uint32_t flashSize) {
  std::int32_t length = 0;
  MotLoadStats stats;
  ImageBytes image;
  // An unreadable or a damaged file is refused here as a write would refuse it.
  if (Stop stop; !ReadFirmware(InFolder(folder, name), false, Audience::kWebPage, &image, &length,
                               &stats, &stop)) {
    Message text = stop.lines.empty() ? Message{} : stop.lines.front();
    for (std::size_t i = 1; i < stop.lines.size(); ++i) {
      text.ja += "\n" + stop.lines[i].ja;
      text.en += "\n" + stop.lines[i].en;
    }
    return ForPage(JsonLine(
        Json{{"error", ReasonId(stop.reason)}, {"error_ja", text.ja}, {"error_en", text.en}}));
  }
  const ImageFacts facts{name, length, stats, PlanImage(image.get(), length, flashSize), flashSize};
  Json object = ParseJsonLine(ImageJson(facts));
  object["lines"] = JsonLines(ImageLines(facts, Audience::kWebPage));
  return ForPage(JsonLine(object));
}

// Whether the kernel file name in folder can be used, by the checks a write
// makes: {"ok":1}, or {"ok":0,"reason":…,"lines":[…]}.
char* CheckKernel(const char* folder, const char* name) {
  Stop stopped;
  if (CheckKernelImage(PathFromUtf8(InFolder(folder, name)), name, &stopped)) {
    return ForPage(JsonLine(Json{{"ok", 1}}));
  }
  return ForPage(JsonLine(
      Json{{"ok", 0}, {"reason", ReasonId(stopped.reason)}, {"lines", JsonLines(stopped.lines)}}));
}

// One write, as `kaviro-cli write FILE --json -v` makes it: the checks
// before the robot is touched, the write over the page's link, the end.
// Every event goes to the page as it comes; the end event is returned too.
// The .mot file is name in folder; kernelDir is the folder the page put the
// link's kernel file into (it may be missing).
char* Write(const char* folder, const char* name, const char* kernelDir, int hid,
            std::uint32_t flashSize, int japanese, const char* device, int aborted) {
  const Language language = LanguageOf(japanese);
  const auto emit = [](const std::string& line) { web_emit(line.c_str()); };
  const auto stop = [&](const Stop& stop) {
    const std::string end = JsonEndLine(StopEnd(stop, language));
    emit(end);
    return ForPage(end);
  };
  if (aborted) {
    const std::string end = JsonEndLine(AbortedBeforeStart(device, language));
    emit(end);
    return ForPage(end);
  }

  // Everything that can be checked without the robot is, before it is touched.
  Stop stopped;
  OneWrite write;
  if (!CheckFirmware(InFolder(folder, name), flashSize, false, Audience::kWebPage, &write,
                     &stopped)) {
    return stop(stopped);
  }
  const char* kernelName = hid ? HID_KERNEL_FILE : SERIAL_KERNEL_FILE;
  const std::filesystem::path kernel = PathFromUtf8(kernelDir) / kernelName;
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(kernel, ignored)) {
    stopped.reason = Reason::kKernelFileMissing;
    stopped.lines.push_back(Say(kaviro::texts::kKernelUnreadable, kernelName));
    stopped.lines.push_back(Say(texts::kKernelNotChosen, kernelName));
    return stop(stopped);
  }
  // Named as the page's user knows it, not by the module's own folder.
  if (!CheckKernelImage(PathFromUtf8(InFolder(kernelDir, kernelName)), kernelName, &stopped)) {
    return stop(stopped);
  }

  std::int32_t port = 0;
  if (!hid) SerialPortFromArgument(device, &port);
  write.hid = hid != 0;
  write.device = device;
  write.kernelDirectory = PathFromUtf8(kernelDir);
  write.language = language;
  write.flashLimitRaised = flashSize > DefaultFlashSize();

  // Every step and status, as -v gives them: the page's bar moves with each.
  JsonFeedback feedback(port, device, hid != 0, language, Verbosity::kVerbose, emit);
  feedback.SetAudience(Audience::kWebPage);
  SetPauseFunction(&Pause);
  // The procedure runs on the page's thread; each link call suspends it
  // until the browser's promise settles. The Abort button reaches it here.
  const WriteEnd end = RunOneWrite(std::move(write), feedback,
                                   [](const WriteContext& context, const auto& procedure) {
                                     running = &context;
                                     procedure();
                                     running = nullptr;
                                   });
  if (end.result != WriteEnd::Result::kWritten) return ForPage(JsonEndLine(end));
  // The summary kaviro-cli prints below a good write, for the page to show.
  Json line = ParseJsonLine(JsonEndLine(end));
  line["summary"] = SummaryLine(end, language);
  return ForPage(JsonLine(line));
}

// The Abort button: the write stops at its next exchange with the robot.
void Abort() {
  if (running && running->job->busy.load() == 1) AbortWrite(*running);
}

}  // namespace kaviro::cli

// What web/kaviro.js calls.
extern "C" {

EMSCRIPTEN_KEEPALIVE char* kaviro_image(const char* folder, const char* name,
                                        std::uint32_t flashSize) {
  return kaviro::cli::Image(folder, name, flashSize);
}

EMSCRIPTEN_KEEPALIVE char* kaviro_check_kernel(const char* folder, const char* name) {
  return kaviro::cli::CheckKernel(folder, name);
}

// A flash size as --flash-size takes it (decimal, or hex after 0x); 0 for
// anything else.
EMSCRIPTEN_KEEPALIVE std::uint32_t kaviro_parse_flash_size(const char* text) {
  std::uint32_t size = 0;
  return kaviro::cli::ParseFlashSize(text, &size) ? size : 0;
}

// The default flash size, as kaviro-cli's --flash-size.
EMSCRIPTEN_KEEPALIVE std::uint32_t kaviro_default_flash_size() {
  return kaviro::cli::DefaultFlashSize();
}

EMSCRIPTEN_KEEPALIVE char* kaviro_write(const char* folder, const char* name, const char* kernelDir,
                                        int hid, std::uint32_t flashSize, int japanese,
                                        const char* device, int aborted) {
  return kaviro::cli::Write(folder, name, kernelDir, hid, flashSize, japanese, device, aborted);
}

// The Abort button: the write stops at its next exchange with the robot.
EMSCRIPTEN_KEEPALIVE void kaviro_abort() { kaviro::cli::Abort(); }

}  // extern "C"
