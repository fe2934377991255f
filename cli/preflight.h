// The checks a write (and check) makes before the robot is touched: the
// port named, the firmware readable and within the flash, the kernel file
// found. A check that fails stops with exit status 2, having said what is
// wrong and where to look.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"
#include "image_plan.h"
#include "job/texts.h"
#include "kernel_files.h"
#include "language.h"

namespace kaviro::cli {

// Why a command stops before it touches the robot.
struct Stop {
  std::string reason;          // a stable id: "no-port", "firmware-unreadable", ...
  std::vector<Message> lines;  // what to show, in order
  std::int64_t address = -1;
  std::int64_t limit = -1;
};

// Shows the stop on stderr (and, for a script, as the end event on stdout)
// and returns kExitUntouched.
int ShowStop(const Stop& stop, bool json, Language language);

// Replaces "auto" by the one USB-serial device, saying which it chose.
bool ResolveAutoPort(std::vector<std::string>* ports, bool json, Language language, Stop* stop);

// Loads the firmware; an unreadable file and one without data stop.
bool LoadFirmware(const std::string& file, ImageBytes* image, std::int32_t* length, Stop* stop);

// The default flash size: the kernel's load address, the one limit that is
// certain on every robot (no data at or above it can be flash).
std::uint32_t DefaultFlashSize();

// Data at or beyond flashSize stops.
bool CheckFits(const ImagePlan& plan, std::uint32_t flashSize, Stop* stop);

// The kernel file of the link, found and loadable, or a stop that lists
// every folder tried.
bool FindKernel(const std::string& kernelDir, bool hid, KernelSearch* found, Stop* stop);

}  // namespace kaviro::cli
