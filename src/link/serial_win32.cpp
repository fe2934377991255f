// The serial link on Windows: \\.\COMn through the Win32 communications API,
// and the USB-serial port from the system's serial-port map.
#include <windows.h>

#include <cwchar>

#include "link/link_report.h"
#include "link/serial.h"
#include "platform/wide_text.h"
#include "platform/win32_error.h"
#include "platform/win32_handle.h"

namespace kaviro {

namespace {

LinkFault FaultOf(DWORD code, bool atOpen) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return atOpen ? LinkFault::kNotFound : LinkFault::kGone;
    // A COM port that another program has open refuses with access denied.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return atOpen ? LinkFault::kBusy : LinkFault::kOther;
    case ERROR_DEVICE_REMOVED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_OPERATION_ABORTED:
      return LinkFault::kGone;
    case ERROR_INVALID_FUNCTION:
      return LinkFault::kNotSerial;
    default:
      return LinkFault::kOther;
  }
}

// Notes "<what> '<name>': <the system's reason> (<code>)"; call right after
// the failing call.
void RecordFailure(LinkOperation what, const std::filesystem::path& name, bool atOpen) {
  const DWORD code = GetLastError();
  const std::string text = win32::SystemMessage(code);
  LinkReport failure;
  failure.fault = FaultOf(code, atOpen);
  failure.operation = what;
  failure.device = Utf8FromWide(name.wstring());
  failure.win32Error = static_cast<long>(code);
  failure.systemText = text + " (" + std::to_string(code) + ")";
  NoteLinkFailure(std::move(failure));
}

class Win32SerialPort final : public SerialPort {
 public:
  Win32SerialPort(HANDLE handle, int baud, std::filesystem::path name)
      : handle_(handle), baud_(baud), name_(std::move(name)) {}

  int Write(std::span<const std::uint8_t> bytes) override {
    DWORD written = 0;
    if (!WriteFile(handle_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr)) {
      RecordFailure(LinkOperation::kWrite, name_, false);
      return -1;
    }
    return static_cast<int>(written);
  }

  int Read(std::span<std::uint8_t> bytes) override {
    DWORD got = 0;
    if (!ReadFile(handle_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) {
      RecordFailure(LinkOperation::kRead, name_, false);
      return -1;
    }
    return static_cast<int>(got);
  }

  int Baud() const override { return baud_; }

  void DiscardInput() override { PurgeComm(handle_.get(), PURGE_RXCLEAR); }

 private:
  win32::Handle handle_;
  int baud_;
  std::filesystem::path name_;
};

}  // namespace

void SetSerialPortPath(std::int32_t, const std::filesystem::path&) {}

std::filesystem::path SerialPortName(std::int32_t number) {
  return L"\\\\.\\COM" + std::to_wstring(number);
}

bool SerialPortFromArgument(const std::string& argument, std::int32_t* number) {
  std::string digits = argument;
  if (digits.rfind("\\\\.\\", 0) == 0) digits.erase(0, 4);
  if (digits.size() > 3 && _strnicmp(digits.c_str(), "COM", 3) == 0) digits.erase(0, 3);
  if (digits.empty() || digits.size() > 9) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  *number = std::stoi(digits);
  return true;
}

SerialHandle OpenSystemSerialPort(std::int32_t port, int baud) {
  const std::filesystem::path name = SerialPortName(port);
  HANDLE raw = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    RecordFailure(LinkOperation::kOpen, name, true);
    return nullptr;
  }
  // From here the port object closes the handle, once.
  auto handle = std::make_unique<Win32SerialPort>(raw, baud, name);

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(raw, &dcb)) {
    RecordFailure(LinkOperation::kReadSettings, name, true);
    return nullptr;
  }
  dcb.BaudRate = static_cast<DWORD>(baud);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = FALSE;
  dcb.fParity = TRUE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fTXContinueOnXoff = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.EofChar = 0x1A;
  if (!SetCommState(raw, &dcb)) {
    RecordFailure(LinkOperation::kConfigure, name, true);
    return nullptr;
  }
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = SERIAL_READ_INTERVAL_MS;
  timeouts.ReadTotalTimeoutMultiplier = SERIAL_READ_MULTIPLIER_MS;
  timeouts.ReadTotalTimeoutConstant = SERIAL_READ_CONSTANT_MS;
  timeouts.WriteTotalTimeoutMultiplier = 0;  // writes have no time limit
  timeouts.WriteTotalTimeoutConstant = 0;
  if (!SetCommTimeouts(raw, &timeouts)) {
    RecordFailure(LinkOperation::kSetTimeouts, name, true);
    return nullptr;
  }
  // Windows starts every open with empty buffers; Wine keeps what a pty
  // held, such as answers that came while the port was closed.
  PurgeComm(raw, PURGE_RXCLEAR | PURGE_TXCLEAR);
  ClearLinkFault(Utf8FromWide(name.wstring()));
  return handle;
}

bool FindUsbSerialPort(std::int32_t* port) {
  win32::RegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                    KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, key.out()) != ERROR_SUCCESS) {
    return false;
  }
  // 16 wide characters go to the query; one more stays zero, so the data
  // always ends.
  wchar_t data[17] = {};
  DWORD size = 32;
  const LONG status = RegQueryValueExW(key.get(), L"\\Device\\USBSER000", nullptr, nullptr,
                                       reinterpret_cast<BYTE*>(data), &size);
  if (status != ERROR_SUCCESS) return false;
  const wchar_t* com = std::wcsstr(data, L"COM");
  // An entry that names no COM port is no port to offer.
  if (!com) return false;
  *port = static_cast<std::int32_t>(std::wcstol(com + 3, nullptr, 10));
  return true;
}

}  // namespace kaviro
