// uhid and USB gadgets are Linux's.
#include <cstdio>

#include "sim/hid_server.h"

namespace kaviro::sim {

namespace {

int NotHere(const char* what) {
  std::fprintf(stderr, "kaviro-sim: %s needs Linux\n", what);
  return 1;
}

}  // namespace

int ServeUhid(const ServerOptions&) { return NotHere("uhid"); }
int ServeGadget(const ServerOptions&) { return NotHere("gadget"); }

}  // namespace kaviro::sim
