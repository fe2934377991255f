// Stand-in kernel files for demos and tests: the real ones come with the robot.
#include <algorithm>
#include <cstdio>

#include "sim/robot.h"

namespace kaviro::sim {
namespace {

// This address is where the first data record starts, and each later record's address is 32 bytes
// further on.
constexpr std::uint32_t kKernelBase = 0xF780;
constexpr std::size_t kPayloadSize = 1024;
constexpr std::size_t kRecordBytes = 32;

}  // namespace

// The seed is the FNV-1a hash of the file name, so the same name always yields the same 1024
// bytes.
std::vector<std::uint8_t> StandInKernelPayload(const std::string& fileName) {
  // A fixed pseudo-random sequence per file, so that the two kernels differ.
  std::uint32_t x =
      Fnv1a32(reinterpret_cast<const std::uint8_t*>(fileName.data()), fileName.size());
  std::vector<std::uint8_t> payload(kPayloadSize);
  for (std::uint8_t& b : payload) {
    // Each byte comes from bits 16 to 23 of the state after one linear congruential step.
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return payload;
}

std::string StandInKernelText(const std::string& fileName) {
  const std::vector<std::uint8_t> payload = StandInKernelPayload(fileName);
  std::string text = "S01200007374616E642D696E206B65726E656C2E\n";  // "stand-in kernel"
  char field[16];
  for (std::size_t offset = 0; offset < payload.size(); offset += kRecordBytes) {
    const std::uint32_t address = kKernelBase + static_cast<std::uint32_t>(offset);
    // Since 1024 is a multiple of 32, n is 32 for every record here, which gives 32 records.
    const std::size_t n = std::min(kRecordBytes, payload.size() - offset);
    // The count covers the data plus two address bytes and the checksum: for example, count 0x23
    // for 32 bytes. The checksum is the complemented low byte of the sum of the count, address and
    // data bytes.
    unsigned sum = static_cast<unsigned>(n + 3) + (address >> 8 & 0xFF) + (address & 0xFF);
    std::snprintf(field, sizeof field, "S1%02X%04X", static_cast<unsigned>(n + 3),
                  static_cast<unsigned>(address));
    text += field;
    for (std::size_t i = 0; i < n; ++i) {
      std::snprintf(field, sizeof field, "%02X", payload[offset + i]);
      text += field;
      sum += payload[offset + i];
    }
    std::snprintf(field, sizeof field, "%02X\n", ~sum & 0xFF);
    text += field;
  }
  text += "S9030000FC\n";
  return text;
}

}  // namespace kaviro::sim
