// Firmware images: Motorola S-record files read into address-indexed byte
// images, and the directory of the running executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kaviro {

// A heap block owned by exactly one holder; released when the holder lets go.
using ImageBytes = std::unique_ptr<std::uint8_t[]>;

// Target addresses below this are covered by the work image of one load.
inline constexpr std::int32_t MOT_SPACE_SIZE = 0x100000;
// One read of the file delivers at most MOT_LINE_MAX - 1 characters.
inline constexpr int MOT_LINE_MAX = 4000;

// Why a load gave no image.
struct MotLoadError {
  enum class Kind {
    kNone,               // the load succeeded
    kOpen,               // the file could not be opened or read; sysError holds errno
    kAddressOutOfRange,  // a data byte lies at or beyond MOT_SPACE_SIZE; address says where
    kNoMemory,
  };
  Kind kind = Kind::kNone;
  int sysError = 0;
  std::uint32_t address = 0;
};

// The lenient digit rule: 'A'..'Z' and 'a'..'z' give 10..35, '0'..'9' give
// 0..9, anything else 0.
int HexDigitValue(int ch);

// What the data records of a load held.
struct MotLoadStats {
  std::int64_t records = 0;    // S1, S2 and S3 records with data
  std::int64_t dataBytes = 0;  // their data bytes, an address written twice counted twice
};

// Reads an S-record file into an image in which byte a holds target address
// a and bytes no record writes hold 0xFF. Only S1, S2 and S3 records count;
// later records win; the checksum is never read. On success *length (when
// given) receives highest written address + 1 and the result is non-null,
// an empty block for a file with no data record. On failure the result is
// null, *length is left untouched and *error (when given) says why.
ImageBytes LoadMotImage(const std::filesystem::path& path, std::int32_t* length,
                        MotLoadError* error = nullptr, MotLoadStats* stats = nullptr);

// Why a load failed, in words for the command line.
std::string MotLoadErrorText(const MotLoadError& error);

// The directory of the running executable with its trailing separator, in
// one process-wide buffer that every call overwrites. Empty when the system
// gives a path without any separator.
const std::filesystem::path::value_type* ModuleDirectory();

}  // namespace kaviro
