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

class PosixSerialPort final : public SerialPort {
 public:
  PosixSerialPort(int fd, int baud) : fd_(fd), baud_(baud) {}
  ~PosixSerialPort() override {
    ioctl(fd_, TIOCNXCL);  // so that the next opener is not refused
    close(fd_);
  }

  int Write(const std::uint8_t* bytes, std::size_t count) override {
    std::size_t sent = 0;
    while (sent < count) {
      const ssize_t n = write(fd_, bytes + sent, count - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        // The output buffer is full: writes have no time limit.
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return -1;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return -1;
      }
    }
    return static_cast<int>(sent);
  }

  int Read(std::uint8_t* bytes, std::size_t count) override {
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
        return -1;
      }
      if (ready == 0) continue;  // the timer decides
      const ssize_t n = read(fd_, bytes + got, count - got);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        timer.BytesArrived(NowMs());
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        continue;
      } else if (n < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        return -1;  // the device went away (EIO, hang-up)
      }
    }
    return static_cast<int>(got);
  }

  int Baud() const override { return baud_; }

 private:
  int fd_;
  int baud_;
};

std::string SystemReason(const std::string& what, const std::filesystem::path& path) {
  return what + " '" + path.string() + "': " + strerror(errno);
}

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
    SetLastSerialError("no device is registered for port " + std::to_string(port));
    return nullptr;
  }
  if (!SpeedFor(baud, &speed)) {
    SetLastSerialError("unsupported speed " + std::to_string(baud));
    return nullptr;
  }
  // Non-blocking, so that a modem line without carrier cannot hold the open.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    SetLastSerialError(SystemReason("cannot open", path));
    return nullptr;
  }
  // From here the port object closes fd, once.
  auto handle = std::make_unique<PosixSerialPort>(fd, baud);
  // A file or a device that is no terminal: say so, rather than "busy".
  if (!isatty(fd)) {
    SetLastSerialError(SystemReason("not a serial port", path));
    return nullptr;
  }
  // No sharing, as on Windows: refuse a port that another program holds.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
    SetLastSerialError(SystemReason("port is busy", path));
    return nullptr;
  }
  termios tio;
  if (tcgetattr(fd, &tio) != 0) {
    SetLastSerialError(SystemReason("not a serial port", path));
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
    SetLastSerialError(SystemReason("cannot configure", path));
    return nullptr;
  }
  // DTR and RTS inactive; a pseudo-terminal has no modem lines at all.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
    SetLastSerialError(SystemReason("cannot clear DTR/RTS on", path));
    return nullptr;
  }
  // A Windows port starts every open empty; a tty may keep stale bytes.
  tcflush(fd, TCIFLUSH);
  SetLastSerialError({});
  return handle;
}

}  // namespace kaviro
