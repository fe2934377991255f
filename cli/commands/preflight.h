// The checks a write (and check) makes before the robot is touched: the
// port named, the firmware readable and within the flash (report_checks.h),
// the kernel file found. A check that fails stops with exit status 2,
// having said what is wrong and where to look.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/front_end.h"  // ShowStop
#include "console/kernel_files.h"
#include "link/link_report.h"
#include "report/checks.h"
#include "report/language.h"

namespace kaviro::cli {

// Replaces "auto" by the one USB-serial device, saying which it chose.
bool ResolveAutoPort(std::vector<std::string>* ports, bool json, Language language, Stop* stop);

// The kernel file of the link, found and loadable, or a stop that lists
// every folder tried.
bool FindKernel(const std::string& kernelDir, bool hid, KernelSearch* found, Stop* stop);

// The other programs that have the serial port open, and would share the
// line with a write: the process at the other end of a pseudo-terminal (a
// virtual robot) is the robot, not one of them.
std::vector<DeviceHolder> OtherProgramsOnPort(const std::string& port);

// Warns on stderr of every other program that has one of the ports open,
// before a write starts.
void WarnOfOtherPrograms(const std::vector<std::string>& ports, Language language);

}  // namespace kaviro::cli
