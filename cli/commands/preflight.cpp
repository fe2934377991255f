/*
 * Makes the checks a command runs before it touches the robot: replacing "auto" by a real port,
 * finding and checking the kernel file, and finding other programs that hold a serial port.
 * ResolveAutoPort and FindKernel print nothing on failure. They fill a Stop with a reason and
 * lines for the caller to show, and return false. OtherProgramsOnPort filters DeviceHolders
 * through /proc, so the process at the far end of a pseudo-terminal is not counted as a rival.
 * WarnOfOtherPrograms prints its findings directly.
 */
#include "commands/preflight.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "console/console.h"
#include "console/front_end.h"
#include "console/ports.h"
#include "flash/flash.h"
#include "report/json_line.h"
#include "report/outcome.h"
#include "report/output.h"
#include "report/texts.h"

namespace kaviro::cli {

// Each "auto" entry runs its own query for candidates, and entries that are not "auto" are left as
// given. An empty list returns true at once.
bool ResolveAutoPort(std::vector<std::string>* ports, bool json, Language language, Stop* stop) {
  for (std::string& port : *ports) {
    if (port != "auto") continue;
    const std::vector<SerialPortInfo> candidates = UsbSerialCandidates();
    // For example, no candidates give kNoPort and one line. Three candidates give kSeveralPorts, a
    // line carrying 3, and then one line for each candidate.
    if (candidates.size() != 1) {
      stop->reason = candidates.empty() ? Reason::kNoPort : Reason::kSeveralPorts;
      stop->lines.push_back(candidates.empty()
                                ? Say(texts::kAutoNone)
                                : Say(texts::kAutoSeveral, static_cast<int>(candidates.size())));
      for (const SerialPortInfo& candidate : candidates) {
        const std::string line = "  " + Describe(candidate, language);
        // The same untranslated device line is passed twice.
        stop->lines.push_back({line, line});
      }
      return false;
    }
    port = candidates.front().name;
    // With JSON the choice goes to stdout as a "port" event. Otherwise it is a stderr line built
    // with Describe.
    if (json) {
      PrintLine(stdout, JsonLine({{"event", "port"}, {"port", port}}));
    } else {
      PrintLine(stderr,
                "kaviro-cli: " + InLanguage(Say(texts::kAutoChose,
                                                Describe(candidates.front(), language).c_str()),
                                            language));
    }
  }
  return true;
}

bool FindKernel(const std::string& kernelDir, bool hid, KernelSearch* found, Stop* stop) {
  const std::string name = hid ? HID_KERNEL_FILE : SERIAL_KERNEL_FILE;
  *found = FindKernelFile(kernelDir, name);
  // The reason is set before any test, so a failure from CheckKernelImage keeps kKernelFileMissing
  // unless that call sets another. Only full success resets it to kNone.
  stop->reason = Reason::kKernelFileMissing;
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
  // Being found is not enough: the file must also pass CheckKernelImage, which can add its own
  // lines to the stop.
  if (!CheckKernelImage(found->file, name, stop)) return false;
  stop->reason = Reason::kNone;
  return true;
}

namespace {

// Whether process pid holds the master of pseudo-terminal number index: the
// far end of /dev/pts/<index>, which Linux tells in the fd's "tty-index".
bool HoldsPtyMaster(long pid, const std::string& index) {
  namespace fs = std::filesystem;
  // This reads Linux's /proc for the given process.
  const fs::path process = fs::path("/proc") / std::to_string(pid);
  // An fd folder that cannot be read sets denied instead of throwing, and the loop then finds
  // nothing, so that process counts as not holding the master.
  std::error_code denied;
  for (const fs::directory_entry& fd : fs::directory_iterator(process / "fd", denied)) {
    std::error_code error;
    const std::string target = fs::read_symlink(fd.path(), error).string();
    // Only descriptors whose link target is the pseudo-terminal multiplexer can be masters; every
    // other descriptor is skipped.
    if (target != "/dev/ptmx" && target != "/dev/pts/ptmx") continue;
    std::ifstream info(process / "fdinfo" / fd.path().filename());
    for (std::string line; std::getline(info, line);) {
      // "tty-index:" is ten characters long, so the search for the value starts at 10, after
      // spaces and tabs. The value must equal index exactly; for example, "tty-index:\t3" matches
      // "3" but not "31".
      if (line.rfind("tty-index:", 0) == 0 &&
          line.substr(line.find_first_not_of(" \t", 10)) == index) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::vector<DeviceHolder> OtherProgramsOnPort(const std::string& port) {
  std::vector<DeviceHolder> holders = DeviceHolders(port);
  std::error_code error;
  // canonical resolves symbolic links, so a link that leads to /dev/pts/N is recognised as well.
  // If resolving fails, the holders are returned unfiltered.
  const std::string device = std::filesystem::canonical(port, error).string();
  const std::string pts = "/dev/pts/";
  if (!error && device.rfind(pts, 0) == 0) {
    const std::string index = device.substr(pts.size());
    // For example, /dev/pts/4 gives the index "4", and a holder whose ptmx descriptor shows
    // tty-index 4 is dropped as the robot's end.
    std::erase_if(holders, [&](const DeviceHolder& h) { return HoldsPtyMaster(h.pid, index); });
  }
  return holders;
}

// Only warns; the write goes on. Each holder of each port gets one line naming the program, its
// pid and the port.
void WarnOfOtherPrograms(const std::vector<std::string>& ports, Language language) {
  for (const std::string& port : ports) {
    for (const DeviceHolder& holder : OtherProgramsOnPort(port)) {
      PrintLine(stderr, "kaviro-cli: " + InLanguage(Say(texts::kWarnAlsoOpen, holder.name.c_str(),
                                                        holder.pid, port.c_str()),
                                                    language));
    }
  }
}

}  // namespace kaviro::cli
