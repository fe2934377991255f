// What the link saw when something went wrong, in the system's terms. The
// procedures keep their own return values (1/0, -1, 0xFF); this record sits
// beside them so that a front end can say why: the device, the operation,
// the system's error and its words, and who holds a busy port.
#pragma once

#include <string>
#include <vector>

namespace kaviro {

// The kinds of failure a user can act on differently.
enum class LinkFault {
  kNone,
  kNotFound,    // no such device (ENOENT, no bridge with the robot's IDs)
  kPermission,  // the system refused access (EACCES, EPERM)
  kBusy,        // another program holds it
  kNotSerial,   // the name is no serial port
  kGone,        // the device went away while in use (cable pulled: ENODEV, EIO, hang-up)
  kOther,       // anything else, with the system's words
};

// What the link was doing when it failed. Describe() says it in English
// (the trace's words); front ends say it in the user's language.
enum class LinkOperation {
  kNone,
  kOpen,             // "cannot open '<device>'"
  kRead,             // "read from '<device>'"
  kWrite,            // "write to '<device>'"
  kConfigure,        // "cannot configure '<device>'"
  kReadSettings,     // "cannot read the settings of '<device>'"
  kSetTimeouts,      // "cannot set the timeouts of '<device>'"
  kClearModemLines,  // "cannot clear DTR/RTS on '<device>'"
  kLock,             // "port is busy '<device>'"
  kCheckSerial,      // "not a serial port '<device>'"
  kFindPort,         // "no device is registered for port <number>"
  kSetSpeed,         // "unsupported speed <number> for '<device>'"
  kFindBridge,       // "no USB HID device 1962:2010 is connected"
};

// How the last exchange with the device ended.
enum class LinkOutcome {
  kNone,
  kAnswered,  // everything asked for came
  kSilent,    // the time limit passed with fewer bytes than asked for
  kFailed,    // the system reported an error (see the fault)
};

// A process that has a device open.
struct DeviceHolder {
  long pid = 0;
  std::string name;    // its program name, when the system tells
  bool locks = false;  // it holds the port's lock (the others merely have it open)
};

struct LinkReport {
  LinkOutcome last = LinkOutcome::kNone;
  // The last failure since the report was reset (kNone if none).
  LinkFault fault = LinkFault::kNone;
  std::string device;  // the port or bridge it concerns
  LinkOperation operation = LinkOperation::kNone;
  long number = 0;                    // the port number or speed the operation names
  int errorNumber = 0;                // errno (POSIX) or 0
  long win32Error = 0;                // GetLastError() (Windows) or 0
  std::string systemText;             // the system's words (strerror, FormatMessage, hid_error)
  std::vector<DeviceHolder> holders;  // who holds a busy device, where the system lets us see
  std::string opened;                 // the device the last good open opened (a bridge's path, say)
  unsigned failures = 0;              // failures noted since the report was reset
  // Transfers toward the device started since the reset, whether or not
  // they went out: after one, the robot may have acted on what it carried.
  unsigned sends = 0;

  // "read from '/dev/ttyUSB0': Input/output error", or empty without a failure.
  std::string Describe() const;
};

// The report of the write this thread serves (link/link_session.h), or the
// process's when no write is bound to the thread.
LinkReport LastLinkReport();
// Forgets everything; a write starts with a clean report.
void ResetLinkReport();
// Records how an exchange ended; kFailed keeps the fault noted just before.
void NoteLinkOutcome(LinkOutcome outcome);
// Records that a transfer toward the device is about to start.
void NoteLinkSend();
// Records a failure (and sets the outcome to kFailed).
void NoteLinkFailure(LinkReport failure);
// A good open of device clears an earlier open's failure (not the outcome)
// and remembers the device.
void ClearLinkFault(const std::string& device = {});

}  // namespace kaviro

namespace kaviro {

// The other processes that have the device at path open, where the system
// lets this process see them (on Linux through /proc, for processes of the
// same user or for root), the one that holds its lock first; empty elsewhere.
std::vector<DeviceHolder> DeviceHolders(const std::string& path);

}  // namespace kaviro
