// The virtual robot: the H8 (boot ROM, the two kernels, NOR flash) behind the
// robot's serial-side bridge and its USB HID bridge, written from the robot's
// side of the conversation only. Tests drive it in-process; `kaviro-sim`
// serves it on a pseudo-terminal.
//
// It shares no code with the tool's protocol or link modules on purpose: a
// misreading shared by both sides would hide itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kaviro::sim {

// Misbehaviour to inject; each one is one line of setup in a test. Block
// addresses (A) are the flash addresses the host names in its commands.
struct Faults {
  bool noSyncAnswer = false;     // boot ROM never answers the 0x00 bytes
  int wrongSyncAnswer = -1;      // >=0: the boot ROM answers this byte instead of 0x00
  int syncAnswerAttempt = 0;     // >0: the boot ROM answers only at that synchronisation
                                 // attempt (16 zero bytes = 1 attempt)
  int eraseZeros = 0;            // extra 0x00 bytes sent before the erase acknowledge 0xAA
  int eraseAnswer = -1;          // >=0: answer this byte instead of 0xAA to the erase request
  int downloadAnswer = -1;       // >=0: the final download answer is this byte instead of 0xAA
  long kernelEchoIndex = -1;     // >=0: the echo of kernel payload byte I is corrupted (xor 0x01)
  long writeFailAddress = -1;    // >=0: the kernel answers 0xFF to the Write of the block at A
                                 // (and leaves the flash as it was)
  long writeAnswerAddress = -1;  // another answer byte for block A (the block is programmed)
  int writeAnswer = 0xAA;
  long noWriteAnswerAddress = -1;  // the kernel never answers the Write of block A (programs it)
  long badSumAddress = -1;         // >=0: the Verify of block A answers a wrong sum (sum + 1)
  int badSumTimes =
      -1;  // with badSumAddress: only the first K verifies of it are wrong (-1: always)
  long noVerifyAnswerAddress = -1;  // the kernel never answers the Verify of block A
  // The command-letter echo for block A is wrong (xor 0x01). The letter comes
  // before its address, so the kernel goes by the block it expects next: for
  // 'U' the block after the last one written (0 at first), for 'W' the next
  // written block after the last one verified.
  long badCommandEchoAddress = -1;
  long badAddressEchoAddress = -1;  // the address echo for block A is wrong (third byte xor 0x01)
  long hidSilentAfter = -1;         // >=0: the HID bridge stops answering after K exchanges
  int resetNoiseByte = -1;  // >=0: the H8's line carries K bytes B when it is reset into boot mode
  int resetNoiseCount = 1;  // (noise of the reset, or what a chatty program sent last)
  long unplugAfter = -1;    // >=0: the serial cable is pulled after the robot received K bytes
                            // (pty master closed; in-process: unplugged() turns true and
                            // SerialInput takes nothing more)
};

struct RobotConfig {
  std::uint32_t flashSize = 0xE000;  // flash bytes from address 0; NOR: erase sets 0xFF,
                                     // programming only clears bits
  Faults faults;
  bool pace = false;  // pace every serial byte at the line speed (10 bits/byte) both ways
  int eraseMs = 0, programMs = 0;  // H8 erase time, per-block programming time (with pace)
  int hidExchangeMs = 0;           // time per HID report exchange (with pace)
  // Flash content at power-on (the user's old firmware); shorter than
  // flashSize: the rest is 0xFF. Empty: all 0xFF.
  std::vector<std::uint8_t> initialFlash;
};

// Speeds the robot's serial side knows.
inline constexpr int kBootRomBaud = 9600;   // boot ROM
inline constexpr int kKernelBaud = 19200;   // both kernels; leaving boot mode
inline constexpr int kBridgeBaud = 230400;  // entering boot mode
inline constexpr int kHidReportSize = 65;   // report ID 0 + the bridge's 64 bytes
inline constexpr int kHidDataMax = 62;      // data bytes in one report

class Robot {
 public:
  explicit Robot(const RobotConfig& config = {});
  ~Robot();
  Robot(const Robot&) = delete;
  Robot& operator=(const Robot&) = delete;

  // Serial side, behind the serial-side bridge: bytes that arrived from the host while the
  // host's port was set to `baud`; returns the bytes the robot sends back, in order.
  // The bridge obeys "Evrqjeez-GQE"+"LmfpndQyplu" at 230400 (H8 reset into boot mode) and
  // "FfylucUXGshB"+"LmfpndQyplu" at 19200 (reset into normal operation); other bytes go to
  // the H8 at the port's speed, and arrive garbled when the H8 side listens at another speed
  // (boot ROM 9600, serial kernel 19200). Bytes that may begin a control string wait
  // in the bridge until the string completes or breaks; a batch that ends in the
  // middle of a first string lets them through (the bridge still completes the
  // string if the next batch goes on with it).
  std::vector<std::uint8_t> SerialInput(const std::uint8_t* data, std::size_t size, int baud);

  // USB HID bridge: one 65-byte output report in (byte 0 report ID 0, byte 1 command letter
  // 'h','w','r','p','s', byte 2 count/parameter, bytes 3.. data), one 65-byte input report out
  // (byte 1 the command letter, byte 2 the count, bytes 3.. data).
  // False: the bridge gives no answer (fault).
  bool HidExchange(const std::uint8_t* output, std::uint8_t* input);

  // flashSize bytes, a copy: a test may look while a write runs on another thread.
  std::vector<std::uint8_t> Flash() const;
  std::string RecordJson() const;

  // What tests assert on (also in the JSON). Counters and control strings run
  // from power-on; the kernel payload and the block lists from the last reset
  // into boot mode.
  int bootResets() const;
  int normalResets() const;
  std::vector<int> controlStringBauds() const;       // the port speed of each recognised pair
  std::vector<std::uint8_t> kernelPayload() const;   // bytes the boot ROM received as kernel
  std::vector<std::uint32_t> blocksWritten() const;  // addresses of Write commands, in order
  std::vector<std::uint32_t> blocksVerified() const;
  bool kernelRunning() const;
  bool inBootMode() const;
  long garbledBytes() const;   // bytes that reached the H8 at a speed it was not listening at
  long erases() const;         // erase requests the boot ROM carried out
  bool unplugged() const;      // the unplugAfter fault has fired
  long hidExchanges() const;   // reports answered or refused
  long hidBadReports() const;  // reports the bridge did not understand (ignored, still answered)

  // Milliseconds the H8 has spent erasing and programming (eraseMs, programMs)
  // since the last call: the pseudo-terminal server delays answers by it.
  int TakeBusyMs();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// 32-bit FNV-1a; the record gives it for the kernel payload as 8 lowercase
// hex digits.
std::uint32_t Fnv1a32(const std::uint8_t* data, std::size_t size);

// A number of the options: decimal, or hex after 0x; the whole text, 0 to
// 0x7FFFFFFF.
bool ParseNumber(const std::string& text, long* value);

// Sets one fault from its option text, "NAME" or "NAME=VALUE" (numbers decimal
// or 0x hex): no-sync, wrong-sync=B, sync-at=K, erase-zeros=K, erase-answer=B,
// download-answer=B, kernel-echo=I, write-fail=A, write-answer=A:B,
// no-write-answer=A, bad-sum=A[:K], no-verify-answer=A, bad-command-echo=A,
// bad-address-echo=A, hid-silent-after=K, unplug-after=K, reset-noise=B[:K]. False with *error
// set when the text names no fault or its value does not fit.
bool ParseFaultOption(const std::string& text, Faults* faults, std::string* error);

// The stand-in kernel files `kaviro-sim make-kernels` writes: S-record text
// with a deterministic 1 KiB payload at 0xF780 (different for the two files).
inline constexpr char kSerialKernelFile[] = "write_19200_20100922.bin";
inline constexpr char kHidKernelFile[] = "write_20100628.bin";
std::string StandInKernelText(const std::string& fileName);
std::vector<std::uint8_t> StandInKernelPayload(const std::string& fileName);

}  // namespace kaviro::sim
