// The USB HID bridge served through the kernel's uhid or a configfs gadget.
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/hid_server.h"
#include "sim/server_posix.h"

namespace kaviro::sim {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using internal::Fd;

constexpr std::uint16_t kVendorId = 0x1962;
constexpr std::uint16_t kProductId = 0x2010;
constexpr int kReportBytes = 64;  // the bridge's reports carry no report ID

// One vendor collection: a 64-byte input and a 64-byte output report.
constexpr std::uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF,  // usage page: vendor 0xFF00
    0x09, 0x01,        // usage 1
    0xA1, 0x01,        // collection: application
    0x09, 0x02,        //   usage 2
    0x15, 0x00,        //   logical minimum 0
    0x26, 0xFF, 0x00,  //   logical maximum 255
    0x75, 0x08,        //   report size 8 bits
    0x95, 0x40,        //   report count 64
    0x81, 0x02,        //   input: data, variable, absolute
    0x09, 0x03,        //   usage 3
    0x95, 0x40,        //   report count 64
    0x91, 0x02,        //   output: data, variable, absolute
    0xC0,              // end collection
};

// How long the hidraw node may take to appear before the server stops looking.
constexpr auto kNodeWait = std::chrono::seconds(5);
// How often to look again for the node, or for a gadget bound again.
constexpr int kLookAgainMs = 50;

std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

bool WriteText(const fs::path& file, const void* data, std::size_t size) {
  Fd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
  return fd.get() >= 0 && ::write(fd.get(), data, size) == static_cast<ssize_t>(size);
}

bool WriteText(const fs::path& file, const std::string& text) {
  return WriteText(file, text.data(), text.size());
}

std::string SerialNumberOf(const ServerOptions& options) {
  return options.serialNumber.empty() ? "sim-" + std::to_string(::getpid()) : options.serialNumber;
}

// The hidraw node of the HID device with the robot's IDs and this serial
// number (the kernel's HID_UNIQ), or empty.
std::string FindHidrawNode(const std::string& serialNumber) {
  char id[32];
  std::snprintf(id, sizeof id, "HID_ID=0003:%08X:%08X", kVendorId, kProductId);
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/sys/class/hidraw", error)) {
    std::ifstream in(entry.path() / "device/uevent");
    bool ours = false, same = false;
    for (std::string line; std::getline(in, line);) {
      ours |= line == id;
      same |= line == "HID_UNIQ=" + serialNumber;
    }
    if (ours && same) return "/dev/" + entry.path().filename().string();
  }
  return {};
}

// Prints the hidraw node once it is there; stops looking after kNodeWait.
class NodeAnnouncer {
 public:
  NodeAnnouncer(const ServerOptions& options, std::string serialNumber)
      : options_(options), serialNumber_(std::move(serialNumber)) {}

  // False when the announcement could not be written.
  bool Look() {
    if (done_) return true;
    const std::string node = FindHidrawNode(serialNumber_);
    if (!node.empty()) {
      done_ = true;
      if (!internal::AnnounceLine(node, options_.portFile)) {
        std::fprintf(stderr, "kaviro-sim: %s: %s\n", options_.portFile.c_str(),
                     std::strerror(errno));
        return false;
      }
    } else if (Clock::now() - start_ > kNodeWait) {
      done_ = true;
      std::fprintf(stderr,
                   "kaviro-sim: no hidraw node with serial number %s appeared here; the bridge's "
                   "host is another machine, or hidraw is missing\n",
                   serialNumber_.c_str());
    }
    return true;
  }
  bool done() const { return done_; }

 private:
  const ServerOptions& options_;
  const std::string serialNumber_;
  const Clock::time_point start_ = Clock::now();
  bool done_ = false;
};

// The robot's answer to one output report (64 bytes, or 65 with the report
// ID first); false when the bridge stays silent.
bool Answer(Robot& robot, const std::uint8_t* data, std::size_t size,
            std::array<std::uint8_t, kReportBytes>* reply) {
  std::uint8_t output[kHidReportSize] = {};
  const std::size_t skip = size == kReportBytes ? 1 : 0;  // no report ID: it was 0
  std::memcpy(output + skip, data, std::min<std::size_t>(size, kHidReportSize - skip));
  std::uint8_t input[kHidReportSize] = {};
  if (!robot.HidExchange(output, input)) return false;
  std::memcpy(reply->data(), input + 1, kReportBytes);
  return true;
}

// Waits in ppoll for one descriptor, or only for the time, or a stop.
int Wait(pollfd* p, int timeoutMs, const sigset_t& waitMask) {
  timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1'000'000L};
  return ppoll(p, p ? 1 : 0, timeoutMs < 0 ? nullptr : &timeout, &waitMask);
}

bool SendUhid(int fd, const uhid_event& event) {
  return ::write(fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event);
}

// The USB gadget in configfs; removed again, as far as it was made, by the
// destructor.
class Gadget {
 public:
  ~Gadget() { Remove(); }

  bool Make(const std::string& serialNumber, std::string* error) {
    const fs::path gadgets = "/sys/kernel/config/usb_gadget";
    std::error_code ec;
    if (!fs::is_directory(gadgets, ec)) {
      *error = gadgets.string() +
               " is missing: load libcomposite (modprobe libcomposite) and mount configfs "
               "(mount -t configfs none /sys/kernel/config)";
      return false;
    }
    dir_ = gadgets / ("kaviro-sim-" + std::to_string(::getpid()));
    const fs::path function = dir_ / "functions/hid.usb0";
    const fs::path config = dir_ / "configs/c.1";
    char vendor[8], product[8];
    std::snprintf(vendor, sizeof vendor, "0x%04x", kVendorId);
    std::snprintf(product, sizeof product, "0x%04x", kProductId);
    const bool made =
        MakeDir(dir_) && WriteText(dir_ / "idVendor", vendor) &&
        WriteText(dir_ / "idProduct", product) && WriteText(dir_ / "bcdDevice", "0x0100") &&
        WriteText(dir_ / "bcdUSB", "0x0200") && MakeDir(dir_ / "strings/0x409") &&
        WriteText(dir_ / "strings/0x409/manufacturer", kBridgeManufacturer) &&
        WriteText(dir_ / "strings/0x409/product", kBridgeProduct) &&
        WriteText(dir_ / "strings/0x409/serialnumber", serialNumber) && MakeDir(config) &&
        MakeDir(function) && WriteText(function / "protocol", "0") &&
        WriteText(function / "subclass", "0") &&
        WriteText(function / "report_length", std::to_string(kReportBytes)) &&
        WriteText(function / "report_desc", kReportDescriptor, sizeof kReportDescriptor) &&
        Link(function, config / "hid.usb0");
    if (!made) *error = "cannot make the gadget in " + dir_.string() + ": " + failure_;
    return made;
  }

  bool Bind(std::string udc, std::string* error) {
    if (udc.empty()) {
      std::error_code ec;
      for (const fs::directory_entry& entry : fs::directory_iterator("/sys/class/udc", ec)) {
        udc = entry.path().filename().string();
        break;
      }
    }
    if (udc.empty()) {
      *error = "no USB device controller in /sys/class/udc (for a test: modprobe dummy_hcd)";
      return false;
    }
    if (!WriteText(dir_ / "UDC", udc)) {
      *error = "cannot bind the gadget to " + udc + ": " + std::strerror(errno);
      return false;
    }
    bound_ = true;
    return true;
  }

  // /dev/hidgN of the function, from its device number.
  std::string DeviceNode() const {
    const std::string dev = FirstLine(dir_ / "functions/hid.usb0/dev");
    const std::string uevent = "/sys/dev/char/" + dev + "/uevent";
    std::ifstream in(uevent);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("DEVNAME=", 0) == 0) return "/dev/" + line.substr(8);
    }
    return {};
  }

  // Bound to a controller now (a test may unbind it, as a cable is pulled).
  bool Bound() const { return !FirstLine(dir_ / "UDC").empty(); }

 private:
  bool MakeDir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) {
      made_.push_back(dir);
      return true;
    }
    failure_ = dir.string() + ": " + std::strerror(errno);
    return false;
  }

  bool Link(const fs::path& target, const fs::path& link) {
    if (::symlink(target.c_str(), link.c_str()) == 0) {
      made_.push_back(link);
      return true;
    }
    failure_ = link.string() + ": " + std::strerror(errno);
    return false;
  }

  // Unbinds, then takes everything away in the reverse order of its making.
  void Remove() {
    if (dir_.empty()) return;
    if (bound_) WriteText(dir_ / "UDC", "\n");
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      if (::unlink(it->c_str()) != 0) ::rmdir(it->c_str());
    }
    made_.clear();
  }

  fs::path dir_;
  std::vector<fs::path> made_;
  std::string failure_;
  bool bound_ = false;
};

}  // namespace

int ServeUhid(const ServerOptions& options) {
  Fd uhid(::open("/dev/uhid", O_RDWR | O_CLOEXEC));
  if (uhid.get() < 0) {
    std::fprintf(stderr, "kaviro-sim: /dev/uhid: %s%s\n", std::strerror(errno),
                 errno == ENOENT ? " (load the uhid module: modprobe uhid)" : "");
    return 1;
  }
  const std::string serialNumber = SerialNumberOf(options);
  uhid_event create{};
  create.type = UHID_CREATE2;
  auto& c = create.u.create2;
  std::snprintf(reinterpret_cast<char*>(c.name), sizeof c.name, "%s %s", kBridgeManufacturer,
                kBridgeProduct);
  std::snprintf(reinterpret_cast<char*>(c.phys), sizeof c.phys, "kaviro-sim/uhid");
  std::snprintf(reinterpret_cast<char*>(c.uniq), sizeof c.uniq, "%s", serialNumber.c_str());
  c.rd_size = sizeof kReportDescriptor;
  std::memcpy(c.rd_data, kReportDescriptor, sizeof kReportDescriptor);
  c.bus = 0x03;  // BUS_USB: hidapi enumerates no virtual bus
  c.vendor = kVendorId;
  c.product = kProductId;
  c.version = 0x0100;
  const sigset_t waitMask = internal::TakeStopSignals();
  if (!SendUhid(uhid.get(), create)) {
    std::fprintf(stderr, "kaviro-sim: cannot create the uhid device: %s\n", std::strerror(errno));
    return 1;
  }

  Robot robot(options.robot);
  internal::RecordSaver saver(options, robot);
  saver.Save();
  NodeAnnouncer announcer(options, serialNumber);
  while (!internal::StopRequested()) {
    if (!announcer.Look()) return 1;
    pollfd p{uhid.get(), POLLIN, 0};
    const int ready = Wait(&p, announcer.done() ? -1 : kLookAgainMs, waitMask);
    if (ready < 0 && errno != EINTR) {
      std::perror("kaviro-sim: poll");
      break;
    }
    if (ready <= 0 || !(p.revents & POLLIN)) continue;
    uhid_event event{};
    if (::read(uhid.get(), &event, sizeof event) <= 0) continue;
    uhid_event answer{};
    if (event.type == UHID_OUTPUT) {
      std::array<std::uint8_t, kReportBytes> reply{};
      if (Answer(robot, event.u.output.data, event.u.output.size, &reply)) {
        answer.type = UHID_INPUT2;
        answer.u.input2.size = kReportBytes;
        std::memcpy(answer.u.input2.data, reply.data(), reply.size());
        SendUhid(uhid.get(), answer);
      }
    } else if (event.type == UHID_GET_REPORT || event.type == UHID_SET_REPORT) {
      // The bridge has no feature reports; refuse at once rather than let the
      // kernel wait for an answer.
      const bool get = event.type == UHID_GET_REPORT;
      answer.type = get ? UHID_GET_REPORT_REPLY : UHID_SET_REPORT_REPLY;
      (get ? answer.u.get_report_reply.id : answer.u.set_report_reply.id) =
          get ? event.u.get_report.id : event.u.set_report.id;
      (get ? answer.u.get_report_reply.err : answer.u.set_report_reply.err) = EIO;
      SendUhid(uhid.get(), answer);
    }
    saver.SaveAfterReset();
  }
  uhid_event destroy{};
  destroy.type = UHID_DESTROY;
  SendUhid(uhid.get(), destroy);
  saver.Save();
  return 0;
}

int ServeGadget(const ServerOptions& options) {
  const std::string serialNumber = SerialNumberOf(options);
  const sigset_t waitMask = internal::TakeStopSignals();
  std::string error;
  Gadget gadget;
  if (!gadget.Make(serialNumber, &error) || !gadget.Bind(options.udc, &error)) {
    std::fprintf(stderr, "kaviro-sim: %s\n", error.c_str());
    return 1;
  }
  const std::string node = gadget.DeviceNode();
  if (node.empty()) {
    std::fprintf(stderr, "kaviro-sim: the gadget's HID function has no device node\n");
    return 1;
  }

  Robot robot(options.robot);
  internal::RecordSaver saver(options, robot);
  saver.Save();
  NodeAnnouncer announcer(options, serialNumber);
  Fd hidg;
  std::deque<std::array<std::uint8_t, kReportBytes>> replies;  // not yet taken by the host
  bool wasBound = true;
  while (!internal::StopRequested()) {
    if (!announcer.Look()) return 1;
    // Unbinding destroys the function's node and makes a new one on binding
    // again, so the descriptor is held only while the gadget is bound; what
    // was on its way is gone with the cable.
    const bool bound = gadget.Bound();
    if (bound != wasBound) {
      std::fprintf(stderr, "kaviro-sim: %s\n",
                   bound ? "the gadget is bound again" : "the gadget was unbound (cable pulled)");
      wasBound = bound;
    }
    if (!bound) {
      hidg.Close();
      replies.clear();
    } else if (hidg.get() < 0) {
      hidg.Reset(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    }
    if (hidg.get() < 0) {
      Wait(nullptr, kLookAgainMs, waitMask);
      continue;
    }
    pollfd p{hidg.get(), POLLIN, 0};
    if (!replies.empty()) p.events |= POLLOUT;
    // No event tells of an unbinding: look again now and then.
    const int ready = Wait(&p, kLookAgainMs, waitMask);
    if (ready < 0 && errno != EINTR) {
      std::perror("kaviro-sim: poll");
      break;
    }
    if (ready <= 0) continue;
    bool lost = p.revents & (POLLERR | POLLHUP | POLLNVAL);
    if (!lost && (p.revents & POLLIN)) {
      std::uint8_t report[kHidReportSize];
      const ssize_t n = ::read(hidg.get(), report, sizeof report);
      if (n > 0) {
        std::array<std::uint8_t, kReportBytes> reply{};
        if (Answer(robot, report, static_cast<std::size_t>(n), &reply)) replies.push_back(reply);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        lost = true;
      }
    }
    if (!lost && (p.revents & POLLOUT) && !replies.empty()) {
      const ssize_t n = ::write(hidg.get(), replies.front().data(), kReportBytes);
      if (n == kReportBytes) {
        replies.pop_front();
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        lost = true;
      }
    }
    if (lost) {
      hidg.Close();
      replies.clear();
    }
    saver.SaveAfterReset();
  }
  hidg.Close();
  saver.Save();
  return 0;
}

}  // namespace kaviro::sim
