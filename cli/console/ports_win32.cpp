// Serial ports from the system's serial-port map, every value of
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM (name: the driver's device, data: COMn).
#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "console/ports.h"
#include "platform/wide_text.h"
#include "platform/win32_handle.h"

namespace kaviro::cli {

namespace {

// What the USB CDC driver calls its devices; FindUsbSerialPort looks for
// the first of them, \Device\USBSER000.
constexpr wchar_t kUsbSerialPrefix[] = L"\\Device\\USBSER";

unsigned ComNumber(const std::string& name) {
  return name.size() > 3 ? static_cast<unsigned>(std::strtoul(name.c_str() + 3, nullptr, 10)) : 0;
}

std::vector<SerialPortInfo> Scan(bool usbSerialOnly) {
  std::vector<SerialPortInfo> ports;
  win32::RegistryKey map;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                    map.out()) != ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD nameSize = 256;
    wchar_t data[256] = {};
    DWORD dataSize = sizeof data - sizeof(wchar_t);  // one character stays zero
    DWORD type = 0;
    const LONG status = RegEnumValueW(map.get(), index, name, &nameSize, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    const std::wstring systemName(name, nameSize);
    const bool usbSerial = systemName.rfind(kUsbSerialPrefix, 0) == 0;
    if (usbSerialOnly && !usbSerial) continue;
    SerialPortInfo info;
    info.name = Utf8FromWide(data);
    info.systemName = Utf8FromWide(systemName);
    info.usbSerial = usbSerial;
    ports.push_back(std::move(info));
  }
  std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
    return ComNumber(a.name) != ComNumber(b.name) ? ComNumber(a.name) < ComNumber(b.name)
                                                  : a.name < b.name;
  });
  return ports;
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts() { return Scan(false); }

std::vector<SerialPortInfo> UsbSerialCandidates() { return Scan(true); }

}  // namespace kaviro::cli
