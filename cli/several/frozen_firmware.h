// The firmware as the parent read and checked it, kept for the children of
// the writes to several robots and of the watch: every robot gets these
// bytes, whatever happens to the file meanwhile, and the SHA-256 in the
// summary and the record names what they got.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "report/checks.h"
#include "report/image_plan.h"
#include "several/several_setup.h"

namespace kaviro::cli {

class FrozenFirmware {
 public:
  FrozenFirmware() = default;
  ~FrozenFirmware();  // the copy and its folder go
  FrozenFirmware(const FrozenFirmware&) = delete;
  FrozenFirmware& operator=(const FrozenFirmware&) = delete;

  // Reads file once, keeps its bytes in a temporary folder of its own and
  // checks that copy as the write command checks a file (it loads, and fits
  // flashSize). False with *stop saying why not.
  bool Freeze(const std::string& file, std::uint32_t flashSize, bool ignoreChecksums, Stop* stop);
  // What several robots and the watch do before the first child starts:
  // the firmware frozen as above, and the record (--log) found writable.
  bool PrepareFor(const SeveralSetup& setup, Stop* stop);

  std::string File() const;  // the copy, for the children's command lines
  const std::string& Sha256() const { return sha256_; }
  const ImagePlan& Plan() const { return plan_; }
  std::int32_t Length() const { return length_; }

 private:
  bool MakeFolder(std::string* error);

  std::filesystem::path folder_, file_;
  std::string sha256_;
  ImagePlan plan_;
  std::int32_t length_ = 0;
};

}  // namespace kaviro::cli
