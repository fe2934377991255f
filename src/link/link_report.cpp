#include "link/link_report.h"

#include <mutex>
#include <utility>

namespace kaviro {

namespace {

std::mutex reportMutex;
LinkReport report;

}  // namespace

std::string LinkReport::Describe() const {
  if (fault == LinkFault::kNone) return {};
  std::string text = operation;
  if (!device.empty()) text += (text.empty() ? "'" : " '") + device + "'";
  if (!systemText.empty()) text += (text.empty() ? "" : ": ") + systemText;
  return text;
}

LinkReport LastLinkReport() {
  std::lock_guard lock(reportMutex);
  return report;
}

void ResetLinkReport() {
  std::lock_guard lock(reportMutex);
  report = LinkReport{};
}

void NoteLinkOutcome(LinkOutcome outcome) {
  std::lock_guard lock(reportMutex);
  report.last = outcome;
}

void NoteLinkFailure(LinkReport failure) {
  std::lock_guard lock(reportMutex);
  failure.last = LinkOutcome::kFailed;
  failure.opened = std::move(report.opened);
  failure.failures = report.failures + 1;
  report = std::move(failure);
}

void ClearLinkFault(const std::string& device) {
  std::lock_guard lock(reportMutex);
  const LinkOutcome last = report.last;
  const unsigned failures = report.failures;
  report = LinkReport{};
  report.last = last;
  report.opened = device;
  report.failures = failures;
}

}  // namespace kaviro
