// The virtual robot on a pseudo-terminal (POSIX only): the host opens the
// slave like a serial port; the robot's serial side answers on the master.
#pragma once

#include <cstddef>
#include <string>

#include "sim/robot.h"

namespace kaviro::sim {

struct ServerOptions {
  RobotConfig robot;      // robot.pace paces the line in both directions
  std::string portFile;   // receives the slave's path (atomically); empty: none
  std::string record;     // the record JSON; empty: none
  std::string flashDump;  // flashSize raw bytes; empty: none
  // The USB HID bridge served on this machine (sim/hid_server.h):
  std::string serialNumber;  // its serial number string; empty: "sim-" and the process id
  std::string udc;           // the gadget's USB device controller; empty: the first there is
};

// Opens a pseudo-terminal pair, prints the slave's path as the first line of
// stdout, and serves the host until SIGTERM or SIGINT, or until the unplug
// fault pulls the cable. The host may close and reopen the slave any number of
// times. The record and the flash dump are written after every H8 reset and at
// the end. Returns the exit status: 0, or 1 when the pseudo-terminal could not be
// made (the reason on stderr).
int ServeSerial(const ServerOptions& options);

// Writes the file whole or not at all (a temporary beside it, then a rename),
// so that a reader never sees half of it.
bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size);

}  // namespace kaviro::sim
