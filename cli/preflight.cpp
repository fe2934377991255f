/*
 * Runs the checks a write makes before the robot is touched. Each check returns false on failure
 * and fills the Stop passed to it: a reason id, lines in both languages, and, for a firmware too
 * big for the flash, the address and the limit. ShowStop turns a filled Stop into stderr lines
 * and, in JSON mode, an end event, and always yields kExitUntouched. The auto-port check rewrites
 * the port list in place and announces its choice. The firmware, fit and kernel checks load files
 * through the same MOT loader the write uses.
 */
#include "preflight.h"

#include "cli_texts.h"
#include "console.h"
#include "flash/flash.h"
#include "front_end.h"
#include "json.h"
#include "outcome.h"
#include "output.h"
#include "ports.h"

namespace kaviro::cli {

// Every line goes to stderr; indented lines are not prefixed. The lines are also joined with
// newlines into the end event's text, and a fixed "untouched" line always follows.
int ShowStop(const Stop& stop, bool json, Language language) {
  std::string text;
  for (const Message& line : stop.lines) {
    const std::string shown = InLanguage(line, language);
    // Lines that begin with blanks belong to the line above (a list).
    PrintLine(stderr, shown.rfind("  ", 0) == 0 ? shown : "kaviro-cli: " + shown);
    text += (text.empty() ? "" : "\n") + shown;
  }
  PrintLine(stderr, "kaviro-cli: " + InLanguage(Say(texts::kUntouched), language));
  if (json) {
    WriteEnd end;
    end.exitCode = kExitUntouched;
    end.reason = stop.reason;
    end.text = text;
    end.address = stop.address;
    end.limit = stop.limit;
    PrintLine(stdout, JsonEndLine(end));
  }
  return kExitUntouched;
}

// Each "auto" entry is resolved with a fresh lookup and succeeds only when exactly one candidate
// exists. No candidate stops with "no-port"; two or more stop with "several-ports" and list every
// candidate, indented.
bool ResolveAutoPort(std::vector<std::string>* ports, bool json, Language language, Stop* stop) {
  for (std::string& port : *ports) {
    if (port != "auto") continue;
    const std::vector<SerialPortInfo> candidates = UsbSerialCandidates();
    if (candidates.size() != 1) {
      stop->reason = candidates.empty() ? "no-port" : "several-ports";
      stop->lines.push_back(candidates.empty()
                                ? Say(texts::kAutoNone)
                                : Say(texts::kAutoSeveral, static_cast<int>(candidates.size())));
      for (const SerialPortInfo& candidate : candidates) {
        const std::string line = "  " + Describe(candidate);
        // The device description is not translated, so the same text fills both language slots.
        stop->lines.push_back({line, line});
      }
      return false;
    }
    port = candidates.front().name;
    // The chosen port goes to stdout as a "port" event for a script, otherwise to stderr as a
    // message.
    if (json) {
      PrintLine(stdout, JsonObject().Add("event", "port").Add("port", port).Text());
    } else {
      PrintLine(stderr, "kaviro-cli: " +
                            InLanguage(Say(texts::kAutoChose, Describe(candidates.front()).c_str()),
                                       language));
    }
  }
  return true;
}

bool LoadFirmware(const std::string& file, ImageBytes* image, std::int32_t* length, Stop* stop) {
  MotLoadError error;
  *image = LoadMotImage(PathFromUtf8(file), length, &error);
  if (!*image) {
    stop->reason = "firmware-unreadable";
    stop->lines.push_back(Say(texts::kCannotRead, file.c_str(), MotLoadErrorText(error).c_str()));
    return false;
  }
  // A file without a single data record (a log or a binary picked by
  // mistake) loads as an empty image: writing it would erase the robot,
  // write nothing and still end with "The firmware has been written.".
  if (*length == 0) {
    // The empty image is told apart from an unreadable file by its zero length.
    stop->reason = "no-data";
    stop->lines.push_back(Say(texts::kNoData, file.c_str()));
    return false;
  }
  return true;
}

std::uint32_t DefaultFlashSize() { return KERNEL_BASE; }

// A negative firstBeyond means no data lies at or beyond the flash size.
bool CheckFits(const ImagePlan& plan, std::uint32_t flashSize, Stop* stop) {
  if (plan.firstBeyond < 0) return true;
  stop->reason = "image-too-big";
  stop->address = plan.firstBeyond;
  stop->limit = flashSize;
  stop->lines.push_back(Say(texts::kTooBig, static_cast<unsigned>(plan.firstBeyond),
                            static_cast<unsigned>(flashSize)));
  return false;
}

bool FindKernel(const std::string& kernelDir, bool hid, KernelSearch* found, Stop* stop) {
  const std::string name = hid ? HID_KERNEL_FILE : SERIAL_KERNEL_FILE;
  *found = FindKernelFile(kernelDir, name);
  // The reason is set before either failure path, so both carry it; it is cleared only on success.
  stop->reason = "kernel-file-missing";
  if (found->file.empty()) {
    // The write's own message first, then where we looked and what to do.
    stop->lines.push_back(Say(kaviro::texts::kKernelUnreadable, name.c_str()));
    stop->lines.push_back(Say(texts::kKernelMissing, name.c_str()));
    for (const std::filesystem::path& folder : found->tried) {
      const std::string line = "  " + PathToUtf8(folder);
      stop->lines.push_back({line, line});
    }
    const std::vector<std::filesystem::path> shared = SharedKernelFolders();
    // Without a shared kernel folder, the current directory "." is suggested as the place for the
    // file.
    const std::string target = shared.empty() ? "." : PathToUtf8(shared.front());
    stop->lines.push_back(Say(texts::kKernelPlace, target.c_str(), name.c_str(), target.c_str()));
    return false;
  }
  // The same checks the write makes, so a broken file stops here and not
  // after the flash has been erased.
  std::int32_t length = 0;
  const ImageBytes kernel = LoadMotImage(found->file, &length);
  // Only the bytes above KERNEL_BASE count. A length of KERNEL_BASE + 0x2000 gives 0x2000 and
  // passes; a length equal to KERNEL_BASE gives 0 and stops. A length below it gives a negative
  // value, which also stops.
  const std::int32_t payload = length - static_cast<std::int32_t>(KERNEL_BASE);
  if (!kernel || payload <= 0 || payload > 0xFFFF) {
    const std::string path = PathToUtf8(found->file);
    stop->lines.push_back(Say(kaviro::texts::kKernelUnreadable, name.c_str()));
    stop->lines.push_back(Say(texts::kKernelInvalid, path.c_str()));
    return false;
  }
  stop->reason.clear();
  return true;
}

}  // namespace kaviro::cli
