// The serial link over Web Serial. Its calls are asynchronous in the page;
// Asyncify suspends the write procedure at each one, so the procedure keeps
// its blocking calls and the read timeouts of every other platform.
#include <emscripten.h>

#include <map>

#include "job/job.h"
#include "link/link_session.h"
#include "link/serial.h"
#include "link/web_link.h"

namespace kaviro {

namespace {

// The page's JavaScript, kept as written.
// clang-format off
EM_ASYNC_JS(int, web_serial_open, (int baud),
            { return (await Module.kaviroLink.serialOpen(baud)) ? 1 : 0; });
EM_ASYNC_JS(void, web_serial_close, (), { await Module.kaviroLink.serialClose(); });
// Hands the bytes to the port (which sends them in order) without waiting:
// count, or -1 when an earlier write failed or the port is gone.
EM_JS(int, web_serial_write, (const std::uint8_t* bytes, int count), {
  return Module.kaviroLink.serialWrite(HEAPU8.slice(bytes, bytes + count)) ? count : -1;
});
// Waits up to ms for at least one byte and takes up to count: their number,
// 0 when none came (or an abort woke it), -1 when the port failed.
EM_ASYNC_JS(int, web_serial_read, (std::uint8_t * bytes, int count, int ms), {
  const got = await Module.kaviroLink.serialRead(count, ms);
  if (got === null) return -1;
  HEAPU8.set(got, bytes);
  return got.length;
});
// Takes up to count of the bytes already here, without suspending the
// core: their number, 0 when none are.
EM_JS(int, web_serial_take, (std::uint8_t * bytes, int count), {
  const got = Module.kaviroLink.serialTake(count);
  if (got === null) return 0;
  HEAPU8.set(got, bytes);
  return got.length;
});
EM_JS(void, web_serial_discard, (), { Module.kaviroLink.serialDiscard(); });
// clang-format on

class WebSerialPort final : public SerialPort {
 public:
  explicit WebSerialPort(int baud) : baud_(baud) {}
  ~WebSerialPort() override { web_serial_close(); }

  int Write(std::span<const std::uint8_t> bytes) override {
    if (bytes.empty()) return 0;
    const int sent = web_serial_write(bytes.data(), static_cast<int>(bytes.size()));
    if (sent < 0) NoteWebLinkFailure(LinkOperation::kWrite);
    return sent;
  }

  int Read(std::span<std::uint8_t> bytes) override {
    const std::size_t count = bytes.size();
    if (count == 0) return 0;
    SerialReadTimer timer(count, WebNowMs());
    std::size_t got = 0;
    while (got < count) {
      const std::int64_t remaining = timer.RemainingMs(WebNowMs());
      if (remaining <= 0) break;
      // An answer already here is taken at once; only a wait suspends the
      // procedure, and each suspension costs the whole call stack's unwinding.
      int n = web_serial_take(bytes.data() + got, static_cast<int>(count - got));
      if (n == 0) {
        n = web_serial_read(bytes.data() + got, static_cast<int>(count - got),
                            static_cast<int>(remaining));
      }
      if (n < 0) {
        NoteWebLinkFailure(LinkOperation::kRead);
        return -1;
      }
      if (n > 0) {
        got += static_cast<std::size_t>(n);
        timer.BytesArrived(WebNowMs());
      } else if (CurrentLinkSession().AbortRequested()) {
        break;  // the procedure stops at its next look at the abort flag
      }
    }
    return static_cast<int>(got);
  }

  void DiscardInput() override { web_serial_discard(); }

  int Baud() const override { return baud_; }

 private:
  int baud_;
};

std::map<std::int32_t, std::filesystem::path> portNames;

}  // namespace

// Every number stands for the one port the page holds.
void SetSerialPortPath(std::int32_t number, const std::filesystem::path& path) {
  portNames[number] = path;
}

std::filesystem::path SerialPortName(std::int32_t number) {
  const auto found = portNames.find(number);
  return found == portNames.end() ? std::filesystem::path() : found->second;
}

bool SerialPortFromArgument(const std::string& argument, std::int32_t* number) {
  SetSerialPortPath(1, argument);
  *number = 1;
  return true;
}

// The page chooses the port with the browser's chooser.
bool FindUsbSerialPort(std::int32_t*) { return false; }

SerialHandle OpenSystemSerialPort(std::int32_t, int baud) {
  if (!web_serial_open(baud)) {
    NoteWebLinkFailure(LinkOperation::kOpen);
    return nullptr;
  }
  ClearLinkFault();
  return std::make_unique<WebSerialPort>(baud);
}

}  // namespace kaviro
