#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "sim/serial_server.h"
#include "sim/server_posix.h"

namespace kaviro::sim {
namespace {

using Clock = std::chrono::steady_clock;
using internal::Fd;

int BaudOf(speed_t speed) {
  static constexpr struct {
    speed_t code;
    int baud;
  } kSpeeds[] = {{B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
                 {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},
                 {B1200, 1200},     {B1800, 1800},     {B2400, 2400},     {B4800, 4800},
                 {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                 {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
  for (const auto& s : kSpeeds) {
    if (s.code == speed) return s.baud;
  }
  return 0;
}

// The speed the host set on the slave; on Linux the master reports the slave's settings.
int PortBaud(int master) {
  termios t;
  if (tcgetattr(master, &t) != 0) return 0;
  speed_t speed = cfgetospeed(&t);
  if (speed == B0) speed = cfgetispeed(&t);
  return BaudOf(speed);
}

Clock::duration ByteTime(int baud) {
  if (baud <= 0) return Clock::duration::zero();
  return std::chrono::microseconds(10'000'000 / baud);  // start bit, 8 data bits, stop bit
}

class Server {
 public:
  Server(const ServerOptions& options, int master)
      : options_(options),
        master_(master),
        robot_(Unpaced(options.robot)),
        saver_(options, robot_) {}

  // Serves until a stop is requested or the cable is pulled.
  void Run(const sigset_t& waitMask) {
    saver_.Save();
    std::uint8_t buffer[4096];
    while (!internal::StopRequested() && !robot_.unplugged()) {
      pollfd p{master_, POLLIN, 0};
      if (!pending_.empty()) p.events |= POLLOUT;
      timespec timeout;
      const bool timed = NextTimeout(&timeout);
      const int ready = ppoll(&p, 1, timed ? &timeout : nullptr, &waitMask);
      if (ready < 0 && errno != EINTR) {
        std::perror("kaviro-sim: poll");
        return;
      }
      if (ready > 0 && (p.revents & POLLIN)) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
          Receive(buffer, static_cast<std::size_t>(n), PortBaud(master_));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          // Only without a slave open anywhere; ours stays open, so just wait.
          poll(nullptr, 0, 10);
        }
      } else if (ready > 0 && (p.revents & (POLLHUP | POLLERR))) {
        poll(nullptr, 0, 10);
      }
      ProcessDue(Clock::now());
      Flush();
      saver_.SaveAfterReset();
    }
  }

  void Save() { saver_.Save(); }

 private:
  static RobotConfig Unpaced(RobotConfig config) {
    config.pace = false;  // the server keeps time itself, byte by byte
    return config;
  }

  struct InByte {
    std::uint8_t byte;
    int baud;
    Clock::time_point due;  // when its stop bit has arrived
  };
  struct OutByte {
    std::uint8_t byte;
    Clock::time_point due;  // when the host has it
  };

  void Receive(const std::uint8_t* data, std::size_t size, int baud) {
    if (!options_.robot.pace) {
      const std::vector<std::uint8_t> answers = robot_.SerialInput(data, size, baud);
      pending_.insert(pending_.end(), answers.begin(), answers.end());
      return;
    }
    // The pseudo-terminal delivers at once; a line would take 10 bits per byte.
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < size; ++i) {
      lastIn_ = std::max(lastIn_, now) + ByteTime(baud);
      in_.push_back({data[i], baud, lastIn_});
    }
  }

  void ProcessDue(Clock::time_point now) {
    while (!in_.empty() && in_.front().due <= now && !robot_.unplugged()) {
      const InByte b = in_.front();
      in_.pop_front();
      const int resets = robot_.bootResets() + robot_.normalResets();
      // The bytes still queued were sent together with this one.
      const std::vector<std::uint8_t> answers =
          robot_.SerialInput(&b.byte, 1, b.baud, !in_.empty());
      if (robot_.bootResets() + robot_.normalResets() != resets) {
        // A reset H8 never sends what it had not yet begun to send (the
        // answer to an erase it was still busy with, say).
        while (!out_.empty() && out_.back().due - ByteTime(b.baud) > b.due) out_.pop_back();
        lastOut_ = out_.empty() ? b.due : std::min(lastOut_, out_.back().due);
      }
      const Clock::time_point ready = b.due + std::chrono::milliseconds(robot_.TakeBusyMs());
      for (std::uint8_t a : answers) {
        lastOut_ = std::max(lastOut_, ready) + ByteTime(b.baud);
        out_.push_back({a, lastOut_});
      }
    }
    while (!out_.empty() && out_.front().due <= now) {
      pending_.push_back(out_.front().byte);
      out_.pop_front();
    }
  }

  bool NextTimeout(timespec* timeout) const {
    std::optional<Clock::time_point> next;
    if (!in_.empty()) next = in_.front().due;
    if (!out_.empty()) next = next ? std::min(*next, out_.front().due) : out_.front().due;
    if (!next) return false;
    const auto wait = std::max(Clock::duration::zero(), *next - Clock::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    timeout->tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    timeout->tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return true;
  }

  void Flush() {
    while (!pending_.empty()) {
      const ssize_t n = ::write(master_, pending_.data(), pending_.size());
      if (n <= 0) return;  // the slave's input is full: try again when it drains
      pending_.erase(pending_.begin(), pending_.begin() + n);
    }
  }

  const ServerOptions& options_;
  int master_;
  Robot robot_;
  internal::RecordSaver saver_;
  std::vector<std::uint8_t> pending_;  // answers due, not yet taken by the master
  std::deque<InByte> in_;
  std::deque<OutByte> out_;
  Clock::time_point lastIn_{}, lastOut_{};
};

}  // namespace

bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size) {
  const std::string temporary = path + ".tmp";
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd.get(), bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::unlink(temporary.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  fd.Close();
  return ::rename(temporary.c_str(), path.c_str()) == 0;
}

int ServeSerial(const ServerOptions& options) {
  Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  char name[256];
  if (master.get() < 0 || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0 ||
      ptsname_r(master.get(), name, sizeof name) != 0) {
    std::fprintf(stderr, "kaviro-sim: no pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }
  // Our own slave descriptor keeps the master from hanging up while the host
  // has the port closed, and raw mode keeps the line discipline from echoing.
  Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios raw;
  if (slave.get() < 0 || tcgetattr(slave.get(), &raw) != 0) {
    std::fprintf(stderr, "kaviro-sim: %s: %s\n", name, std::strerror(errno));
    return 1;
  }
  cfmakeraw(&raw);
  cfsetspeed(&raw, B9600);
  tcsetattr(slave.get(), TCSANOW, &raw);
  fcntl(master.get(), F_SETFL, fcntl(master.get(), F_GETFL) | O_NONBLOCK);

  const sigset_t waitMask = internal::TakeStopSignals();
  if (!internal::AnnounceLine(name, options.portFile)) {
    std::fprintf(stderr, "kaviro-sim: %s: %s\n", options.portFile.c_str(), std::strerror(errno));
    return 1;
  }

  Server server(options, master.get());
  server.Run(waitMask);
  // A pulled cable: the host's reads fail from here on.
  master.Close();
  slave.Close();
  server.Save();
  return 0;
}

}  // namespace kaviro::sim
