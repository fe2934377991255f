// The robot's bridges as the Windows HID class lists them, with the IDs the
// HID link opens. Each is opened for queries only, so a bridge that a write
// holds is still listed.
#include <windows.h>
// After windows.h, which they need.
#include <setupapi.h>
// mingw's HID header declares C functions without a C++ guard.
extern "C" {
#include <hidsdi.h>
}

#include <memory>

#include "link/hid.h"
#include "ports.h"

namespace kaviro::cli {

namespace {

std::string Utf8(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(size > 0 ? static_cast<size_t>(size - 1) : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  return text;
}

struct DeviceInfoSet {
  HDEVINFO set;
  ~DeviceInfoSet() {
    if (set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set);
  }
};

struct QueryHandle {
  HANDLE handle;
  ~QueryHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

// One of the device's strings; HID strings are at most 126 characters.
template <typename Query>
std::string DeviceString(HANDLE handle, Query query) {
  wchar_t text[128] = {};
  if (!query(handle, text, sizeof text - sizeof(wchar_t))) return {};
  return Utf8(text);
}

}  // namespace

std::vector<HidBridgeInfo> ListHidBridges() {
  std::vector<HidBridgeInfo> bridges;
  GUID hidGuid;
  HidD_GetHidGuid(&hidGuid);
  DeviceInfoSet interfaces{
      SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)};
  if (interfaces.set == INVALID_HANDLE_VALUE) return bridges;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    if (!SetupDiEnumDeviceInterfaces(interfaces.set, nullptr, &hidGuid, index, &data)) break;
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailW(interfaces.set, &data, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    auto record = std::make_unique<std::uint8_t[]>(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(record.get());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(interfaces.set, &data, detail, size, nullptr, nullptr)) {
      continue;
    }
    QueryHandle device{CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr)};
    if (device.handle == INVALID_HANDLE_VALUE) continue;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof(attributes);
    if (!HidD_GetAttributes(device.handle, &attributes) || attributes.VendorID != ROBOT_VENDOR_ID ||
        attributes.ProductID != ROBOT_PRODUCT_ID) {
      continue;
    }
    bridges.push_back({Utf8(detail->DevicePath),
                       DeviceString(device.handle, HidD_GetSerialNumberString),
                       DeviceString(device.handle, HidD_GetProductString),
                       DeviceString(device.handle, HidD_GetManufacturerString)});
  }
  return bridges;
}

}  // namespace kaviro::cli
