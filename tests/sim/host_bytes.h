// What a host sends the virtual robot, spelled out byte by byte, so that the
// tests state the protocol themselves instead of borrowing the tool's code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kaviro::sim::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes Repeat(std::uint8_t b, std::size_t n) { return Bytes(n, b); }
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
inline Bytes Address(std::uint32_t a) {
  return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8),
          static_cast<std::uint8_t>(a >> 16)};
}
inline std::uint8_t Sum(const Bytes& block) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : block) sum += b;
  return sum;
}
// A 128-byte block whose bytes are seed, seed + 1, ...
inline Bytes Block(std::uint8_t seed) {
  Bytes b(128);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i);
  return b;
}
inline Bytes Payload(std::size_t n) {
  Bytes p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return p;
}

inline const Bytes kBootOn = Text("Evrqjeez-GQE");
inline const Bytes kBootOff = Text("FfylucUXGshB");
inline const Bytes kReset = Text("LmfpndQyplu");

}  // namespace kaviro::sim::testing
