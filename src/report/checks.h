// The checks before a write that need no robot and no system of their own:
// the firmware readable and holding data, the image within the flash, the
// kernel file usable. A failed check is a Stop: the robot is not touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/image.h"
#include "job/texts.h"
#include "report/image_plan.h"
#include "report/language.h"
#include "report/outcome.h"

namespace kaviro::cli {

// Why a command stops before it touches the robot.
struct Stop {
  Reason reason = Reason::kNone;
  std::vector<Message> lines;  // what to show, in order
  std::int64_t address = -1;
  std::int64_t limit = -1;
};

// The end of a write that stopped: failed, exit status 2, the robot
// untouched, the lines as its text.
WriteEnd StopEnd(const Stop& stop, Language language);

// Reads a firmware file for a view of its image (kaviro-cli image, the
// page's file view): an unreadable and a damaged file (CheckFirmwareRecords)
// stop as a write of them would; a file without data loads, for the view to
// show it (NoDataStop says why it cannot be written). stats: the loader's
// figures, or null. ignoreChecksums: --ignore-checksums.
bool ReadFirmware(const std::string& file, bool ignoreChecksums, Audience audience,
                  ImageBytes* image, std::int32_t* length, MotLoadStats* stats, Stop* stop);

// Loads the firmware for a write: as ReadFirmware, and a file without data
// stops too.
bool LoadFirmware(const std::string& file, ImageBytes* image, std::int32_t* length, Stop* stop,
                  bool ignoreChecksums = false, Audience audience = Audience::kCommandLine);

// The strict reading of a firmware file that loaded with data: a record
// with a wrong checksum, a character that is no digit, a record cut short, a
// count that does not fit its line, no end record or data after it stops
// with "firmware-damaged", naming the line. The loader itself (which the
// dialog uses) reads such files as far as it can; writing that would put a
// program that was never built into the flash.
bool CheckFirmwareRecords(const std::string& file, bool ignoreChecksums, Stop* stop,
                          Audience audience = Audience::kCommandLine);

// The stop for a file without a single data record (a log, a binary or an
// Intel HEX file picked by mistake): says so, and what the file seems to be.
void NoDataStop(const std::string& file, Stop* stop);

// The default flash size: the kernel's load address, the one limit that is
// certain on every robot (no data at or above it can be flash).
std::uint32_t DefaultFlashSize();

// What to say of data at at beyond flashSize: what the limit protects and
// whether raising it can help.
Message TooBigText(std::uint32_t at, std::uint32_t flashSize,
                   Audience audience = Audience::kCommandLine);

// Data at or beyond flashSize stops.
bool CheckFits(const ImagePlan& plan, std::uint32_t flashSize, Stop* stop,
               Audience audience = Audience::kCommandLine);

// The same checks of the kernel file that the write makes, so that a broken
// file stops here and not after the flash has been erased. name is the
// file's name as the write knows it.
bool CheckKernelImage(const std::filesystem::path& file, const std::string& name, Stop* stop);

}  // namespace kaviro::cli
