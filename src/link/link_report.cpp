/*
 * Keeps the failure record of the link session bound to this thread. Every change goes through the
 * session's ChangeReport, so it happens under the session's lock, and LastLinkReport hands back a
 * copy. NoteLinkFailure replaces the fault details but carries over the opened device, the send
 * count and the failure count plus one. ClearLinkFault does the opposite: it drops the fault and
 * keeps the outcome and counters. Describe turns a record into one English line.
 */
#include "link/link_report.h"

#include <string>
#include <utility>

#include "link/link_session.h"

namespace kaviro {

namespace {

// number matters only for kFindPort and kSetSpeed; kSetSpeed with 300 gives "unsupported speed 300
// for".
std::string OperationWords(LinkOperation operation, long number) {
  switch (operation) {
    case LinkOperation::kNone:
      return {};
    case LinkOperation::kOpen:
      return "cannot open";
    case LinkOperation::kRead:
      return "read from";
    case LinkOperation::kWrite:
      return "write to";
    case LinkOperation::kConfigure:
      return "cannot configure";
    case LinkOperation::kReadSettings:
      return "cannot read the settings of";
    case LinkOperation::kSetTimeouts:
      return "cannot set the timeouts of";
    case LinkOperation::kClearModemLines:
      return "cannot clear DTR/RTS on";
    case LinkOperation::kLock:
      return "port is busy";
    case LinkOperation::kCheckSerial:
      return "not a serial port";
    case LinkOperation::kFindPort:
      return "no device is registered for port " + std::to_string(number);
    case LinkOperation::kSetSpeed:
      return "unsupported speed " + std::to_string(number) + " for";
    case LinkOperation::kFindBridge:
      return "no USB HID device 1962:2010 is connected";
  }
  // Reached only for a value outside the listed enumerators.
  return {};
}

}  // namespace

std::string LinkReport::Describe() const {
  if (fault == LinkFault::kNone) return {};
  std::string text = OperationWords(operation, number);
  // kRead with device "/dev/ttyUSB0" and systemText "Input/output error" gives "read from
  // '/dev/ttyUSB0': Input/output error"; with no words the quote opens without a space.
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

void NoteLinkSend() {
  CurrentLinkSession().ChangeReport([](LinkReport& report) { ++report.sends; });
}

void NoteLinkFailure(LinkReport failure) {
  CurrentLinkSession().ChangeReport([&](LinkReport& report) {
    // Whatever counters the caller put in failure are overwritten by the session's running ones.
    failure.last = LinkOutcome::kFailed;
    failure.opened = std::move(report.opened);
    failure.failures = report.failures + 1;
    failure.sends = report.sends;
    report = std::move(failure);
  });
}

void ClearLinkFault(const std::string& device) {
  CurrentLinkSession().ChangeReport([&](LinkReport& report) {
    // Saved before the reset so that only the fault fields are forgotten.
    const LinkOutcome last = report.last;
    const unsigned failures = report.failures;
    const unsigned sends = report.sends;
    report = LinkReport{};
    report.last = last;
    report.opened = device;
    report.failures = failures;
    report.sends = sends;
  });
}

}  // namespace kaviro
