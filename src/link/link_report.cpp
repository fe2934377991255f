#include "link/link_report.h"

#include <utility>

#include "link/link_session.h"

namespace kaviro {

std::string LinkReport::Describe() const {
  if (fault == LinkFault::kNone) return {};
  std::string text = operation;
  if (!device.empty()) text += (text.empty() ? "'" : " '") + device + "'";
  if (!systemText.empty()) text += (text.empty() ? "" : ": ") + systemText;
  return text;
}

LinkReport LastLinkReport() { return CurrentLinkSession().Report(); }

void ResetLinkReport() {
  CurrentLinkSession().ChangeReport([](LinkReport& report) { report = LinkReport{}; });
}

void NoteLinkOutcome(LinkOutcome outcome) {
  CurrentLinkSession().ChangeReport([&](LinkReport& report) { report.last = outcome; });
}

void NoteLinkFailure(LinkReport failure) {
  CurrentLinkSession().ChangeReport([&](LinkReport& report) {
    failure.last = LinkOutcome::kFailed;
    failure.opened = std::move(report.opened);
    failure.failures = report.failures + 1;
    report = std::move(failure);
  });
}

void ClearLinkFault(const std::string& device) {
  CurrentLinkSession().ChangeReport([&](LinkReport& report) {
    const LinkOutcome last = report.last;
    const unsigned failures = report.failures;
    report = LinkReport{};
    report.last = last;
    report.opened = device;
    report.failures = failures;
  });
}

}  // namespace kaviro
