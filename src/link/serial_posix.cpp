// The serial link on a POSIX tty: termios for the line settings, poll for
// reads with the same timeouts as a Windows COM port.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>

#include "link/link_report.h"
#include "link/low_latency.h"
#include "link/serial.h"

namespace kaviro {

namespace {

std::mutex pathMutex;
std::map<std::int32_t, std::filesystem::path> portPaths;

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool SpeedFor(int baud, speed_t* speed) {
  switch (baud) {
    case 9600:
      *speed = B9600;
      return true;
    case 19200:
      *speed = B19200;
      return true;
    case 230400:
      *speed = B230400;
      return true;
    default:
      return false;
  }
}

// What a failed call's errno means for a port in use: a USB adapter that
// was pulled out, or a pseudo-terminal whose far end closed, reads EIO or
// ENODEV and polls as hung up.
LinkFault FaultInUse(int error) {
  return error == EIO || error == ENODEV || error == ENXIO ? LinkFault::kGone : LinkFault::kOther;
}

// What a failed open's errno means.
LinkFault FaultAtOpen(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return LinkFault::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return LinkFault::kPermission;
    case EBUSY:
    case EWOULDBLOCK:
      return LinkFault::kBusy;
    case ENOTTY:
    case EISDIR:  // a folder given for the port
      return LinkFault::kNotSerial;
    default:
      return LinkFault::kOther;
  }
}

void NoteFailure(LinkFault fault, LinkOperation operation, const std::filesystem::path& path,
                 int error, long number = 0) {
  LinkReport failure;
  failure.fault = fault;
  failure.operation = operation;
  failure.number = number;
  failure.device = path.string();
  failure.errorNumber = error;
  if (error != 0) failure.systemText = strerror(error);
  NoteLinkFailure(std::move(failure));
}

class PosixSerialPort final : public SerialPort {
 public:
  PosixSerialPort(int fd, int baud, std::filesystem::path path)
      : fd_(fd), baud_(baud), path_(std::move(path)) {}
  // Closing drops the flock too; nothing of ours outlives the descriptor.
  ~PosixSerialPort() override { close(fd_); }

  int Write(std::span<const std::uint8_t> bytes) override {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + sent, bytes.size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        // The output buffer is full: writes have no time limit.
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return Failed(LinkOperation::kWrite, errno);
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return Failed(LinkOperation::kWrite, EIO);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return Failed(LinkOperation::kWrite, n < 0 ? errno : EIO);
      }
    }
    return static_cast<int>(sent);
  }

  int Read(std::span<std::uint8_t> bytes) override {
    const std::size_t count = bytes.size();
    if (count == 0) return 0;
    SerialReadTimer timer(count, NowMs());
    std::size_t got = 0;
    while (got < count) {
      const std::int64_t remaining = timer.RemainingMs(NowMs());
      if (remaining <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(remaining));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Failed(LinkOperation::kRead, errno);
      }
      if (ready == 0) continue;  // the timer decides
      const ssize_t n = read(fd_, bytes.data() + got, count - got);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        timer.BytesArrived(NowMs());
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        continue;
      } else if (n < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        return Failed(LinkOperation::kRead, n < 0 ? errno : EIO);  // the device went away
      }
    }
    return static_cast<int>(got);
  }

  void DiscardInput() override { tcflush(fd_, TCIFLUSH); }

  int Baud() const override { return baud_; }

 private:
  int Failed(LinkOperation operation, int error) {
    NoteFailure(FaultInUse(error), operation, path_, error);
    return -1;
  }

  int fd_;
  int baud_;
  std::filesystem::path path_;
};

}  // namespace

void SetSerialPortPath(std::int32_t number, const std::filesystem::path& path) {
  std::lock_guard lock(pathMutex);
  portPaths[number] = path;
}

std::filesystem::path SerialPortName(std::int32_t number) {
  std::lock_guard lock(pathMutex);
  const auto found = portPaths.find(number);
  return found == portPaths.end() ? std::filesystem::path() : found->second;
}

bool SerialPortFromArgument(const std::string& argument, std::int32_t* number) {
  if (argument.empty()) return false;
  SetSerialPortPath(1, argument);
  *number = 1;
  return true;
}

// No serial-port map here: the command line finds ports its own way.
bool FindUsbSerialPort(std::int32_t*) { return false; }

SerialHandle OpenSystemSerialPort(std::int32_t port, int baud) {
  const std::filesystem::path path = SerialPortName(port);
  speed_t speed;
  if (path.empty()) {
    NoteFailure(LinkFault::kNotFound, LinkOperation::kFindPort, path, 0, port);
    return nullptr;
  }
  if (!SpeedFor(baud, &speed)) {
    NoteFailure(LinkFault::kOther, LinkOperation::kSetSpeed, path, 0, baud);
    return nullptr;
  }
  // Non-blocking, so that a modem line without carrier cannot hold the open.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    NoteFailure(FaultAtOpen(error), LinkOperation::kOpen, path, error);
    return nullptr;
  }
  // From here the port object closes fd, once.
  auto handle = std::make_unique<PosixSerialPort>(fd, baud, path);
  // A file or a device that is no terminal: say so, rather than "busy".
  if (!isatty(fd)) {
    NoteFailure(LinkFault::kNotSerial, LinkOperation::kCheckSerial, path, errno);
    return nullptr;
  }
  // No sharing, as on Windows: refuse a port that another program has
  // locked. flock, not TIOCEXCL: the lock dies with its holder, while the
  // exclusive flag of a pseudo-terminal outlives a killed process and then
  // refuses everyone but root (docs/ARCHITECTURE.md, deliberate behaviours).
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    LinkReport failure;
    failure.fault = LinkFault::kBusy;
    failure.operation = LinkOperation::kLock;
    failure.device = path.string();
    failure.errorNumber = error;
    failure.systemText = strerror(error);
    failure.holders = DeviceHolders(path.string());
    NoteLinkFailure(std::move(failure));
    return nullptr;
  }
  termios tio;
  if (tcgetattr(fd, &tio) != 0) {
    NoteFailure(LinkFault::kNotSerial, LinkOperation::kCheckSerial, path, errno);
    return nullptr;
  }
  cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 ||
      tcsetattr(fd, TCSANOW, &tio) != 0) {
    NoteFailure(FaultInUse(errno), LinkOperation::kConfigure, path, errno);
    return nullptr;
  }
  // DTR and RTS inactive; a pseudo-terminal has no modem lines at all.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
    NoteFailure(FaultInUse(errno), LinkOperation::kClearModemLines, path, errno);
    return nullptr;
  }
  RequestLowLatency(fd);
  // A Windows port starts every open empty; a tty may keep stale bytes.
  tcflush(fd, TCIFLUSH);
  ClearLinkFault(path.string());
  return handle;
}

}  // namespace kaviro
