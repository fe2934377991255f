// The Win32 side of the serial link that needs no robot: the system's
// serial-port map and the names of COM ports.
#include <gtest/gtest.h>
#include <windows.h>

#include "link/serial.h"

namespace kaviro::testing {
namespace {

// Registry path under HKEY_LOCAL_MACHINE where the helper below adds or removes a serial-port
// entry.
constexpr wchar_t kMapKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr wchar_t kUsbSerial[] = L"\\Device\\USBSER000";

// Sets (or with null, deletes) the first USB-serial entry of the map.
void SetUsbSerialEntry(const wchar_t* data) {
  HKEY key = nullptr;
  // The key is created volatile, so a key made here is not kept past a restart. An ASSERT in a
  // void helper returns only from the helper, so the calling test goes on with its next row.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMapKey, 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (data) {
    // The byte count includes the terminating null: "COM7" gives (4 + 1) * 2 = 10 bytes.
    RegSetValueExW(key, kUsbSerial, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                   static_cast<DWORD>((wcslen(data) + 1) * sizeof(wchar_t)));
  } else {
    // The null case serves the no-entry row and the cleanup at the end of the test.
    RegDeleteValueW(key, kUsbSerial);
  }
  RegCloseKey(key);
}

TEST(FindUsbSerialPort, ReadsTheNumberAfterCom) {
  const struct {
    const wchar_t* data;  // null: no entry
    bool found;
    // Each row expecting -5 checks that a failed lookup leaves the output untouched. The last data
    // string is 22 characters, which is (22 + 1) * 2 = 46 bytes.
    std::int32_t port;  // starts as -5
  } rows[] = {
      {L"COM7", true, 7},   {L"COM12", true, 12},
      {L"COM 3", true, 3},  {L"XCOM4Y", true, 4},
      {L"COM", true, 0},    {L"LPT1", false, -5},
      {nullptr, false, -5}, {L"COM0123456789012345678", false, -5},  // longer than 32 bytes
  };
  for (const auto& row : rows) {
    SetUsbSerialEntry(row.data);
    std::int32_t port = -5;
    EXPECT_EQ(FindUsbSerialPort(&port), row.found) << (row.data ? "entry" : "none");
    EXPECT_EQ(port, row.port);
  }
  // Removes the entry again so later tests do not see it.
  SetUsbSerialEntry(nullptr);
}

TEST(SerialPortFromArgument, TakesComNumbers) {
  const struct {
    const char* argument;
    bool ok;
    std::int32_t number;
  } rows[] = {{"5", true, 5},           {"COM5", true, 5},  {"com12", true, 12},
              {"\\\\.\\COM3", true, 3}, {"COM", false, 0},  {"/dev/ttyS0", false, 0},
              {"", false, 0},           {"COM5x", false, 0}};
  for (const auto& row : rows) {
    std::int32_t number = 0;
    EXPECT_EQ(SerialPortFromArgument(row.argument, &number), row.ok) << row.argument;
    EXPECT_EQ(number, row.number) << row.argument;
  }
  // Port 3 maps to the device-namespace name, the same form the parser accepts.
  EXPECT_EQ(SerialPortName(3), std::filesystem::path(L"\\\\.\\COM3"));
}

TEST(OpenComPort, MissingPortFailsWithNothingOpen) {
  // Each of the two numbers must fail to open, leave the handle null and set an error text.
  for (std::int32_t port : {0, 250}) {
    SerialHandle handle;
    EXPECT_FALSE(OpenComPort(false, &handle, port, nullptr));
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(LastSerialError(), "");
  }
}

}  // namespace
}  // namespace kaviro::testing
