#include "commands/preflight.h"

#include "console/console.h"
#include "console/front_end.h"
#include "console/ports.h"
#include "flash/flash.h"
#include "report/json_line.h"
#include "report/outcome.h"
#include "report/output.h"
#include "report/texts.h"

namespace kaviro::cli {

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
        stop->lines.push_back({line, line});
      }
      return false;
    }
    port = candidates.front().name;
    if (json) {
      PrintLine(stdout, JsonLine({{"event", "port"}, {"port", port}}));
    } else {
      PrintLine(stderr, "kaviro-cli: " +
                            InLanguage(Say(texts::kAutoChose, Describe(candidates.front()).c_str()),
                                       language));
    }
  }
  return true;
}

bool FindKernel(const std::string& kernelDir, bool hid, KernelSearch* found, Stop* stop) {
  const std::string name = hid ? HID_KERNEL_FILE : SERIAL_KERNEL_FILE;
  *found = FindKernelFile(kernelDir, name);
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
    const std::string target = shared.empty() ? "." : PathToUtf8(shared.front());
    stop->lines.push_back(Say(texts::kKernelPlace, CopyIntoFolderCommand(target, name).c_str()));
    return false;
  }
  if (!CheckKernelImage(found->file, name, stop)) return false;
  stop->reason.clear();
  return true;
}

}  // namespace kaviro::cli
