// Finding and talking to the bridge through the Windows HID class.
#include "link/hid_win32.h"

#include <setupapi.h>
// mingw's HID header declares C functions without a C++ guard.
extern "C" {
#include <hidsdi.h>
}

#include <memory>

#include "link/link_report.h"
#include "platform/wide_text.h"
#include "platform/win32_error.h"
#include "platform/win32_handle.h"

namespace kaviro {

namespace {

// Notes the failure of the call just made, with the system's words.
void RecordFailure(LinkOperation operation, const std::string& path, bool atOpen) {
  const DWORD code = GetLastError();
  const std::string text = win32::SystemMessage(code);
  LinkReport failure;
  const bool gone = code == ERROR_DEVICE_NOT_CONNECTED || code == ERROR_DEVICE_REMOVED ||
                    code == ERROR_GEN_FAILURE || code == ERROR_BAD_COMMAND ||
                    code == ERROR_FILE_NOT_FOUND;
  failure.fault = atOpen && code == ERROR_ACCESS_DENIED ? LinkFault::kPermission
                  : !atOpen && gone                     ? LinkFault::kGone
                                                        : LinkFault::kOther;
  failure.operation = operation;
  failure.device = path;
  failure.win32Error = static_cast<long>(code);
  failure.systemText = text + " (" + std::to_string(code) + ")";
  NoteLinkFailure(std::move(failure));
}

class Win32HidDevice final : public HidDevice {
 public:
  Win32HidDevice(HANDLE handle, std::string path)
      : handle_(handle),
        event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        path_(std::move(path)) {}

  bool WriteReport(const BridgeReport& report, int timeoutMs) override {
    BridgeReport copy = report;  // WriteFile wants a writable buffer it may hold while pending
    return Transfer(true, copy.data(), timeoutMs) == HID_REPORT_SIZE;
  }

  bool ReadReport(BridgeReport& report, int timeoutMs) override {
    report.fill(0);
    return Transfer(false, report.data(), timeoutMs) > 0;
  }

 private:
  // One overlapped transfer of a whole report; the bytes moved, or 0 when it
  // failed or ran out of time (then it is cancelled before the buffer is let go).
  DWORD Transfer(bool write, std::uint8_t* buffer, int timeoutMs) {
    if (!event_.get()) return 0;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_.get();
    ResetEvent(event_.get());
    const LinkOperation operation = write ? LinkOperation::kWrite : LinkOperation::kRead;
    const BOOL started =
        write ? WriteFile(handle_.get(), buffer, HID_REPORT_SIZE, nullptr, &overlapped)
              : ReadFile(handle_.get(), buffer, HID_REPORT_SIZE, nullptr, &overlapped);
    if (!started && GetLastError() != ERROR_IO_PENDING) {
      RecordFailure(operation, path_, false);
      return 0;
    }
    DWORD moved = 0;
    if (WaitForSingleObject(event_.get(), static_cast<DWORD>(timeoutMs)) != WAIT_OBJECT_0) {
      CancelIo(handle_.get());
      GetOverlappedResult(handle_.get(), &overlapped, &moved, TRUE);
      NoteLinkOutcome(LinkOutcome::kSilent);
      return 0;
    }
    if (!GetOverlappedResult(handle_.get(), &overlapped, &moved, FALSE)) {
      RecordFailure(operation, path_, false);
      return 0;
    }
    return moved;
  }

  win32::Handle handle_;
  win32::Handle event_;
  std::string path_;
};

// The interface's device path, or null when its detail record cannot be read.
std::unique_ptr<std::uint8_t[]> InterfaceDetail(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data) {
  DWORD size = 0;
  SetupDiGetDeviceInterfaceDetailW(set, data, nullptr, 0, &size, nullptr);
  if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return nullptr;
  auto record = std::make_unique<std::uint8_t[]>(size);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(record.get());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);  // the fixed part only
  if (!SetupDiGetDeviceInterfaceDetailW(set, data, detail, size, nullptr, nullptr)) return nullptr;
  return record;
}

// Calls visit with the device path of every present HID interface, in
// enumeration order, until it returns true.
template <typename Visit>
void ForEachHidInterface(Visit visit) {
  GUID hidGuid;
  HidD_GetHidGuid(&hidGuid);
  const win32::DeviceInfoSet interfaces(
      SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!interfaces) return;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    if (!SetupDiEnumDeviceInterfaces(interfaces.get(), nullptr, &hidGuid, index, &data)) break;
    // Released at the end of this iteration, before the next index.
    const auto record = InterfaceDetail(interfaces.get(), &data);
    if (!record) continue;
    const auto* detail = reinterpret_cast<const SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(record.get());
    if (visit(detail->DevicePath)) return;
  }
}

bool HasRobotIds(HANDLE handle) {
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof(attributes);
  return HidD_GetAttributes(handle, &attributes) && attributes.VendorID == ROBOT_VENDOR_ID &&
         attributes.ProductID == ROBOT_PRODUCT_ID;
}

// One of the device's strings; HID strings are at most 126 characters.
template <typename Query>
std::string DeviceString(HANDLE handle, Query query) {
  wchar_t text[128] = {};
  if (!query(handle, text, sizeof text - sizeof(wchar_t))) return {};
  return Utf8FromWide(text);
}

}  // namespace

HANDLE OpenReportHandle(const wchar_t* path) {
  // FILE_FLAG_OVERLAPPED is the one difference from a plain synchronous
  // open: it lets every transfer give up after HID_EXCHANGE_TIMEOUT_MS, so
  // a silent bridge cannot hold the write forever.
  return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

HidHandle AdoptReportHandle(HANDLE handle, const std::string& path) {
  return std::make_unique<Win32HidDevice>(handle, path);
}

HidHandle OpenSystemRobotHid(const std::string& onlyPath) {
  HidHandle found;
  std::string foundPath;
  ForEachHidInterface([&](const wchar_t* path) {
    if (!onlyPath.empty() && onlyPath != Utf8FromWide(path)) return false;
    const HANDLE handle = OpenReportHandle(path);
    if (handle == INVALID_HANDLE_VALUE) {
      // Most refusals are interfaces the system keeps for itself; one with
      // the robot's IDs is worth a reason.
      const DWORD code = GetLastError();
      const win32::Handle query(CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
      if (query && HasRobotIds(query.get())) {
        SetLastError(code);
        RecordFailure(LinkOperation::kOpen, Utf8FromWide(path), true);
      }
      return false;
    }
    HidHandle device = AdoptReportHandle(handle, Utf8FromWide(path));
    if (!HasRobotIds(handle)) return false;  // not the bridge: closed here by its owner
    found = std::move(device);
    foundPath = Utf8FromWide(path);
    return true;
  });
  if (found) ClearLinkFault(foundPath);
  return found;
}

std::vector<RobotHidInfo> ListRobotHids() {
  std::vector<RobotHidInfo> bridges;
  ForEachHidInterface([&](const wchar_t* path) {
    // No access asked: enough for the attributes and strings, and allowed
    // while a write holds the bridge.
    const win32::Handle device(CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    if (device && HasRobotIds(device.get())) {
      bridges.push_back({Utf8FromWide(path), DeviceString(device.get(), HidD_GetSerialNumberString),
                         DeviceString(device.get(), HidD_GetProductString),
                         DeviceString(device.get(), HidD_GetManufacturerString)});
    }
    return false;
  });
  return bridges;
}

}  // namespace kaviro
