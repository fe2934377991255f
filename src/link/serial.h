// The serial link: a numbered COM port at one of three speeds, single-byte
// exchanges with bounded waits, the control strings with which the robot's
// serial-side bridge resets the H8, and the lookup of the USB-serial port.
//
// A port is named by its number everywhere above this header. On Windows
// number n is \\.\COMn; elsewhere a number stands for the device path that
// the front end registered for it with SetSerialPortPath.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "job/job.h"

namespace kaviro {

inline constexpr int BOOT_ROM_BAUD = 9600;  // the H8 boot ROM
inline constexpr int KERNEL_BAUD = 19200;   // the kernel, and leaving boot mode
inline constexpr int BRIDGE_BAUD = 230400;  // the boot-entry control strings

inline constexpr char BRIDGE_BOOT_ON[] = "Evrqjeez-GQE";   // 12 bytes, no terminator sent
inline constexpr char BRIDGE_BOOT_OFF[] = "FfylucUXGshB";  // 12 bytes
inline constexpr char BRIDGE_RESET[] = "LmfpndQyplu";      // 11 bytes
inline constexpr int BRIDGE_SETTLE_MS = 400;               // after each pair of control strings
inline constexpr int SERIAL_WAIT_TRIES = 51;               // one-byte reads of SerialWaitByte
inline constexpr int SERIAL_READ_INTERVAL_MS = 1000;       // silence that ends a read
inline constexpr int SERIAL_READ_CONSTANT_MS = 1000;       // plus 1 ms per byte asked for
inline constexpr int SERIAL_READ_MULTIPLIER_MS = 1;

// An open, configured port; closed once, by its destructor. Platform fields
// live in the platform file.
class SerialPort : public Device {
 public:
  // Sends all bytes (blocking). Returns the number written, or -1.
  virtual int Write(std::span<const std::uint8_t> bytes) = 0;
  // Returns when bytes.size() bytes have come, after size + 1000 ms in all, or
  // after 1000 ms of silence between bytes: the number read (possibly
  // fewer, 0 when none came), or -1 when the read failed.
  virtual int Read(std::span<std::uint8_t> bytes) = 0;
  // The speed the port is open with.
  virtual int Baud() const = 0;
  // Drops whatever has arrived and not been read. A port with no buffer
  // of its own has nothing to drop.
  virtual void DiscardInput() {}
};
using SerialHandle = std::unique_ptr<SerialPort>;

// The read timeouts above as arithmetic on a millisecond clock, so that the
// rule is one unit that a test can drive without waiting: a read of count
// bytes lasts at most count * 1 ms + 1000 ms, and once a byte has come, at
// most 1000 ms more without another.
class SerialReadTimer {
 public:
  SerialReadTimer(std::size_t count, std::int64_t startMs);
  // Bytes came at nowMs.
  void BytesArrived(std::int64_t nowMs);
  // How long the read may still wait at nowMs; 0 once it is over.
  std::int64_t RemainingMs(std::int64_t nowMs) const;

 private:
  std::int64_t totalDeadline_;
  std::int64_t intervalDeadline_;
};

// Opens port at baudOverride when given, else 19200 with kernelSpeed, else
// 9600: 8N1, no flow control, DTR and RTS inactive, the read timeouts above.
// On failure nothing stays open and *handle is empty.
bool OpenComPort(bool kernelSpeed, SerialHandle* handle, std::int32_t port,
                 const int* baudOverride);

// Replaces the system's open (tests run the procedure against an in-process
// robot this way); an empty function restores it. The opener returns an
// empty handle when the port does not open.
using SerialPortOpener = std::function<SerialHandle(std::int32_t port, int baud)>;
void SetSerialPortOpener(SerialPortOpener opener);
// The system's own open, whatever opener is set.
SerialHandle OpenSystemSerialPort(std::int32_t port, int baud);

// One byte out: 1, or -1 when the write failed.
int SerialWriteByte(SerialPort* handle, int value);
// One read attempt for one byte: 1 with *value the byte, 0 when none came
// within the read timeout (*value = 0), -1 when the read failed (*value untouched).
int SerialReadByte(SerialPort* handle, std::uint8_t* value);
// Up to SERIAL_WAIT_TRIES one-byte reads; the byte, or 0xFF when a read
// failed, none came, or the write was aborted meanwhile. *value only on success.
std::uint8_t SerialWaitByte(SerialPort* handle, std::uint8_t* value);
// Several bytes in one write or one read, as the port's Write and Read; a
// port that is not open fails (-1).
int SerialWriteBytes(SerialPort* handle, const void* bytes, std::size_t count);
int SerialReadBytes(SerialPort* handle, std::uint8_t* bytes, std::size_t count);
// Drops the bytes that came and were not read: answers a robot gave to an
// earlier conversation must not pass for answers to the next one.
void SerialDiscardInput(SerialPort* handle);

// Closes the port in *handle, reopens the one GetPortNumber() names at
// BRIDGE_BAUD, sends the boot-entry strings and pauses BRIDGE_SETTLE_MS.
// False when it did not open.
bool EnterBootMode(SerialHandle* handle);
// The same for the port numbered portNumber, for a write that knows its port.
bool EnterBootMode(SerialHandle* handle, std::int32_t portNumber);
// Sends the boot-exit strings at the speed the port is open with and
// pauses BRIDGE_SETTLE_MS. Always true.
bool LeaveBootMode(SerialHandle* handle);

// The COM number of the first USB-serial device in the system's serial-port
// map. False (port untouched) when there is none or its entry names no COM
// port; always false where the system keeps no such map.
bool FindUsbSerialPort(std::int32_t* port);

// Where number stands for on a system without COM numbers (a device path).
// Does nothing on Windows.
void SetSerialPortPath(std::int32_t number, const std::filesystem::path& path);
// The name OpenComPort opens for number (empty when none is registered).
std::filesystem::path SerialPortName(std::int32_t number);
// The port number a user's port argument stands for: on Windows "5", "COM5"
// or "\\.\COM5"; elsewhere a device path, registered as port 1. False when
// the argument names no port.
bool SerialPortFromArgument(const std::string& argument, std::int32_t* number);

// Why the last failed open failed, in the system's words (for the command
// line; the dialog shows only its own texts). Empty after a good open. The
// whole story, with the kind of failure, is LastLinkReport().
std::string LastSerialError();

}  // namespace kaviro
