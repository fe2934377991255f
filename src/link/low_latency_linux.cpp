#include <linux/serial.h>
#include <sys/ioctl.h>

#include "link/low_latency.h"

namespace kaviro {

void RequestLowLatency(int fd) {
  serial_struct info{};
  // A pseudo-terminal has no serial_struct: nothing to ask for.
  if (ioctl(fd, TIOCGSERIAL, &info) != 0 || (info.flags & ASYNC_LOW_LATENCY)) return;
  info.flags |= ASYNC_LOW_LATENCY;
  ioctl(fd, TIOCSSERIAL, &info);
}

}  // namespace kaviro
