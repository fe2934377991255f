// The record of what the robot saw, as JSON for tests and scripts.
#include <cstdio>
#include <sstream>

#include "sim/robot_state.h"

namespace kaviro::sim {

// For each byte, FNV-1a xors it in before multiplying by the prime, with unsigned wrap-around;
// empty input returns the starting value itself.
std::uint32_t Fnv1a32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t hash = 0x811C9DC5u;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 0x01000193u;
  }
  return hash;
}

namespace {

// Writes one array member with its leading comma, so it must follow another member; an empty
// vector gives [] and {0, 256} gives ,"blocksWritten":[0,256].
void List(std::ostringstream& out, const char* name, const std::vector<std::uint32_t>& values) {
  out << ",\"" << name << "\":[";
  for (std::size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << values[i];
  out << ']';
}

const char* Bool(bool value) { return value ? "true" : "false"; }

}  // namespace

// The whole object is built under the state mutex, so every field comes from one moment even while
// SerialInput runs on another thread.
std::string Robot::RecordJson() const {
  std::lock_guard lock(state_->mutex);
  const State& s = *state_;
  const std::vector<std::uint8_t>& payload = s.h8.kernelPayload();
  // Nine chars hold eight hex digits plus the terminator; %08x zero-pads, so a hash of 0x1A2B
  // prints as 00001a2b.
  char hash[9];
  std::snprintf(hash, sizeof hash, "%08x",
                static_cast<unsigned>(Fnv1a32(payload.data(), payload.size())));

  std::ostringstream out;
  out << "{\"bootResets\":" << s.bootResets << ",\"normalResets\":" << s.normalResets
      << ",\"controlStrings\":[";
  for (std::size_t i = 0; i < s.controlStrings.size(); ++i) {
    out << (i ? "," : "") << "{\"kind\":\"" << (s.controlStrings[i].boot ? "boot" : "normal")
        << "\",\"baud\":" << s.controlStrings[i].baud << '}';
  }
  out << "],\"kernelPayloadSize\":" << payload.size() << ",\"kernelPayloadFnv1a\":\"" << hash
      << '"';
  List(out, "blocksWritten", s.h8.blocksWritten());
  List(out, "blocksVerified", s.h8.blocksVerified());
  out << ",\"garbledBytes\":" << s.h8.garbledBytes() << ",\"flashSize\":" << s.h8.flash().size()
      << ",\"inBootMode\":" << Bool(s.h8.inBootMode())
      << ",\"kernelRunning\":" << Bool(s.h8.kernelRunning()) << ",\"erases\":" << s.h8.erases()
      << ",\"serialBytes\":" << s.serialReceived << ",\"serialBauds\":[";
  // serialBauds is a std::map, so entries come out in ascending baud order.
  for (auto it = s.serialBauds.begin(); it != s.serialBauds.end(); ++it) {
    out << (it == s.serialBauds.begin() ? "" : ",") << "{\"baud\":" << it->first
        << ",\"bytes\":" << it->second << '}';
  }
  out << "],\"unplugged\":" << Bool(s.unplugged) << ",\"hidExchanges\":" << s.hidExchanges
      << ",\"hidBadReports\":" << s.hidBadReports << "}";
  return out.str();
}

}  // namespace kaviro::sim
