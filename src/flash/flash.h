// Flash programming: the boot-mode and kernel protocol bytes, the cutting
// of a firmware image into 128-byte blocks, and the two write procedures.
#pragma once

#include <cstdint>
#include <span>

#include "image/image.h"
#include "job/job.h"

namespace kaviro {

// Where the kernel payload begins in the kernel image.
inline constexpr std::uint32_t KERNEL_BASE = 0xF780;
// The unit of the kernel stage.
inline constexpr std::int32_t BLOCK_SIZE = 128;

inline constexpr std::uint8_t SYNC_BYTE = 0x00;      // boot stage, both ways
inline constexpr std::uint8_t ERASE_REQUEST = 0x55;  // boot stage, host
inline constexpr std::uint8_t BOOT_ACK = 0xAA;       // boot stage, boot ROM
inline constexpr std::uint8_t CMD_WRITE = 'U';       // kernel stage, host
inline constexpr std::uint8_t CMD_VERIFY = 'W';      // kernel stage, host
inline constexpr std::uint8_t WRITE_OK = 0xAA;       // kernel stage, kernel
inline constexpr std::uint8_t WRITE_FAILED = 0xFF;   // kernel stage, kernel

// Synchronisation attempts: the 22nd attempt ends the write, whatever it brought.
inline constexpr int SYNC_ATTEMPTS = 22;

// The kernel files, S-record text despite the extension.
inline constexpr char SERIAL_KERNEL_FILE[] = "write_19200_20100922.bin";
inline constexpr char HID_KERNEL_FILE[] = "write_20100628.bin";

// The firmware copied into whole blocks: length - (length mod 128) + 128
// bytes, the image followed by 0xFF. A length that is already a multiple of
// 128 still gains one blank block (docs/ARCHITECTURE.md, deliberate
// behaviours). bytes is null when memory ran out.
struct PaddedFirmware {
  ImageBytes bytes;
  std::int32_t length = 0;
  std::span<const std::uint8_t> View() const {
    return {bytes.get(), static_cast<std::size_t>(bytes ? length : 0)};
  }
};
PaddedFirmware PadFirmware(const std::uint8_t* image, std::int32_t length);

// True when the 128 bytes at address are all 0xFF. Bytes past the end of
// copy count as 0xFF, as padding would make them.
bool IsBlankBlock(std::span<const std::uint8_t> copy, std::uint32_t address);

// The sum of the 128 bytes at address, modulo 256; bytes past the end of
// copy count as 0xFF.
std::uint8_t BlockSum(std::span<const std::uint8_t> copy, std::uint32_t address);

// Worker thread bodies: one whole write over a COM port or the USB HID
// bridge. The parameter is the write's WriteContext (job/job.h), or null
// for the dialog's write (WriteJob and the installed feedback); both return
// 0 whatever the outcome and report everything through that feedback.
unsigned RunSerialWrite(void* parameter);
unsigned RunHidWrite(void* parameter);

// Whether the robot answers in boot mode, without touching its flash: the
// H8 is reset into boot mode, synchronised with, and reset back into normal
// operation whatever came of it; nothing is erased or written. Reports the
// attempts through StepProgress() as a write does; honours the abort flag.
enum class ProbeResult {
  kAnswered,     // the boot ROM answered
  kNoAnswer,     // no answer in SYNC_ATTEMPTS attempts
  kWrongAnswer,  // something else answered (serial: not 0x00)
  kNotOpened,    // the port or bridge did not open (see LastLinkReport())
  kLinkFailed,   // an exchange failed (see LastLinkReport())
  kAborted,
};
struct Probe {
  ProbeResult result = ProbeResult::kAborted;
  int attempts = 0;  // synchronisation attempts made
};
Probe ProbeSerialRobot();  // the port is GetPortNumber(), as for a write
Probe ProbeHidRobot();
// The same for a write of its own: its abort flag, its feedback's port
// number and bar, its link session.
Probe ProbeSerialRobot(const WriteContext& write);
Probe ProbeHidRobot(const WriteContext& write);

}  // namespace kaviro
