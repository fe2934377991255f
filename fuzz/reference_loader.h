// The loader's rules spelled out the slow, literal way, to hold the real
// loader against: text-mode line reads of at most 3999 characters, a line
// buffer whose positions past the piece read as 0, 32-bit addresses, and
// failure at the first data byte that lies at or beyond 0x100000.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kaviro::fuzz {

struct ReferenceResult {
  bool ok = true;
  std::vector<std::uint8_t> image;  // ok: exactly length bytes
  std::uint32_t badAddress = 0;     // !ok: the first byte that does not fit
};

ReferenceResult ReferenceLoad(const std::string& file);

}  // namespace kaviro::fuzz
