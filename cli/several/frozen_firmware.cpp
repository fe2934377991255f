/*
 * Keeps one private copy of the firmware file for the child writes. Freeze reads the file, hashes
 * those bytes, writes them into a fresh temporary folder and then loads and checks that copy
 * rather than the original. PrepareFor runs Freeze and then opens the --log record, so both
 * failures stop things before any child starts. The destructor removes the folder and the copy
 * with it.
 */
#include "several/frozen_firmware.h"

#include <random>

#include "console/console.h"
#include "console/whole_file.h"
#include "image/image.h"
#include "report/texts.h"
#include "several/file_hash.h"
#include "several/watch_log.h"
#include "several/watch_texts.h"

namespace kaviro::cli {

namespace fs = std::filesystem;

FrozenFirmware::~FrozenFirmware() {
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

bool FrozenFirmware::MakeFolder(std::string* error) {
  std::error_code code;
  const fs::path temp = fs::temp_directory_path(code);
  if (code) {
    *error = code.message();
    return false;
  }
  std::random_device random;
  // Up to ten random names are tried; create_directory returns false when a name is taken, so a
  // clash just draws another number.
  for (int tries = 0; tries < 10 && folder_.empty(); ++tries) {
    const fs::path folder = temp / ("kaviro-firmware-" + std::to_string(random()));
    if (fs::create_directory(folder, code)) folder_ = folder;
  }
  // The message is the last filesystem error if there was one, otherwise all ten names were
  // already in use.
  if (folder_.empty()) *error = code ? code.message() : "no unused name";
  return !folder_.empty();
}

bool FrozenFirmware::Freeze(const std::string& file, std::uint32_t flashSize, bool ignoreChecksums,
                            Stop* stop) {
  std::string bytes, error;
  if (!ReadWholeFile(PathFromUtf8(file), &bytes, &error)) {
    stop->reason = Reason::kFirmwareUnreadable;
    stop->lines.push_back(Say(texts::kCannotRead, file.c_str(), error.c_str()));
    return false;
  }
  // The hash is of the bytes read here, the same bytes that are written to the copy.
  sha256_ = Sha256Hex(bytes);
  bool copied = MakeFolder(&error);
  if (copied) {
    file_ = folder_ / PathFromUtf8(file).filename();
    copied = WriteWholeFile(file_, bytes.data(), bytes.size(), &error);
  }
  if (!copied) {
    std::error_code ignored;
    const std::string where = PathToUtf8(fs::temp_directory_path(ignored));
    stop->reason = Reason::kNoTemporaryFolder;
    stop->lines.push_back(Say(texts::kWatchCannotCopy, where.c_str(), error.c_str()));
    return false;
  }
  // What the children get is what is checked: the file may have changed
  // since the write command looked at it.
  ImageBytes image;
  if (!LoadFirmware(File(), &image, &length_, stop, ignoreChecksums)) return false;
  // The plan comes from the image as loaded from the copy and from flashSize; CheckFits then
  // rejects a plan that does not fit.
  plan_ = PlanImage(image.get(), length_, flashSize);
  return CheckFits(plan_, flashSize, stop);
}

std::string FrozenFirmware::File() const { return PathToUtf8(file_); }

bool FrozenFirmware::PrepareFor(const SeveralSetup& setup, Stop* stop) {
  if (!Freeze(setup.file, setup.flashSize, setup.ignoreChecksums, stop)) return false;
  // The record must be writable before the first robot is.
  std::string error;
  if (!setup.logFile.empty() && !OpenRecord(setup.logFile, &error)) {
    stop->reason = Reason::kLogUnwritable;
    stop->lines.push_back(Say(texts::kWatchCannotLog, setup.logFile.c_str(), error.c_str()));
    return false;
  }
  return true;
}

}  // namespace kaviro::cli
