// The robot's USB HID bridge: one reply for every report, never one unasked.
#include <algorithm>
#include <thread>

#include "sim/robot_state.h"

namespace kaviro::sim {
namespace {

constexpr std::uint8_t kMode = 'h';
constexpr std::uint8_t kSend = 'w';
constexpr std::uint8_t kRead = 'r';
constexpr std::uint8_t kPoll = 'p';
constexpr std::uint8_t kHandover = 's';
constexpr int kPollCountMax = 255;  // the count travels in one byte

}  // namespace

bool Robot::HidExchange(const std::uint8_t* output, std::uint8_t* input) {
  Clock::duration pause{};
  {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    ++s.hidExchanges;
    const long silentAfter = s.config.faults.hidSilentAfter;
    if (silentAfter >= 0 && s.hidExchanges > silentAfter) return false;

    std::fill(input, input + kHidReportSize, 0);
    const std::uint8_t command = output[1];
    const int parameter = output[2];
    input[1] = command;
    const Clock::time_point now = Clock::now();
    // Bytes of the store that the H8 has finished sending by now.
    const auto ready = [&] {
      return static_cast<int>(std::find_if(s.store.begin(), s.store.end(),
                                           [&](const State::Stored& b) { return b.ready > now; }) -
                              s.store.begin());
    };
    // A report the bridge does not understand is counted; a stray byte 2 of
    // 'r', 'p' or 's' is counted too, but the command still runs.
    bool understood = output[0] == 0;  // the bridge has no numbered reports
    if (understood) {
      switch (command) {
        case kMode:
          if (parameter > 1) {
            understood = false;
            break;
          }
          s.Reset(parameter == 1);
          s.store.clear();
          s.hidLinkBaud = kBootRomBaud;
          break;
        case kSend: {
          if (parameter < 1 || parameter > kHidDataMax) {
            understood = false;
            break;
          }
          std::vector<std::uint8_t> answers;
          for (int i = 0; i < parameter; ++i) {
            s.h8.Receive(output[3 + i], s.hidLinkBaud, internal::Link::kHid, &answers);
          }
          Clock::time_point at = now;
          if (s.config.pace) at += std::chrono::milliseconds(s.h8.TakeBusyMs());
          if (!s.store.empty()) at = std::max(at, s.store.back().ready);
          for (std::uint8_t b : answers) s.store.push_back({b, at});
          break;
        }
        case kRead: {
          understood = parameter == 0;
          const int n = std::min(ready(), kHidDataMax);
          input[2] = static_cast<std::uint8_t>(n);
          for (int i = 0; i < n; ++i) {
            input[3 + i] = s.store.front().byte;
            s.store.pop_front();
          }
          break;
        }
        case kPoll:
          understood = parameter == 0;
          input[2] = static_cast<std::uint8_t>(std::min(ready(), kPollCountMax));
          break;
        case kHandover:
          understood = parameter == 0;
          s.hidLinkBaud = kKernelBaud;
          break;
        default:
          understood = false;
      }
    }
    if (!understood) ++s.hidBadReports;
    if (s.config.pace) pause = std::chrono::milliseconds(s.config.hidExchangeMs);
  }
  if (pause > Clock::duration::zero()) std::this_thread::sleep_for(pause);
  return true;
}

}  // namespace kaviro::sim
