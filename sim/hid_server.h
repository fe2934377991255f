// The virtual robot's USB HID bridge on this machine's own USB host side
// (Linux only), so that hidapi and hidraw meet it as they meet the robot:
// through /dev/uhid, or as a USB gadget (configfs and f_hid) whose /dev/hidgN
// carries the reports, on a real or a dummy USB device controller.
#pragma once

#include "sim/serial_server.h"

namespace kaviro::sim {

inline constexpr char kBridgeManufacturer[] = "Kaviro";
inline constexpr char kBridgeProduct[] = "Virtual robot USB HID bridge";

// Creates the bridge through /dev/uhid (bus USB, vendor 1962, product 2010,
// 64-byte input and output reports without a report ID) and serves it until
// SIGTERM or SIGINT. Once its hidraw node appears, prints the node's path as
// the first line of stdout (and to options.portFile). The record and the
// flash dump as ServeSerial. Returns 0, or 1 with the reason on stderr.
int ServeUhid(const ServerOptions& options);

// Makes a USB gadget with the bridge's identity through configfs, binds it
// to options.udc and serves its /dev/hidgN until SIGTERM or SIGINT, then
// removes the gadget. The hidraw node is announced as with ServeUhid when the
// controller's host side is this machine (dummy_hcd). Unbinding the
// controller meanwhile is a pulled cable: the bridge keeps its state and
// serves again once the gadget is bound. Returns 0, or 1 with the reason on
// stderr.
int ServeGadget(const ServerOptions& options);

}  // namespace kaviro::sim
