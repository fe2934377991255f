// The one write job of the process: its record, the Abort command, the
// common failure exit, the normal end, and the feedback operations through
// which a write reports to whichever front end runs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "image/image.h"
#include "job/texts.h"

namespace kaviro {

// Something a write holds open (a serial port, a HID bridge). Closed exactly
// once, by its destructor.
class Device {
 public:
  Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  virtual ~Device() = default;
};
using DeviceHandle = std::unique_ptr<Device>;

// The process-wide record of the current write, all zero at start. The
// kernel image and the device belong to the running procedure; the record
// only mirrors them, and nothing is released through these mirrors.
struct WriteJobRecord {
  void* dialog = nullptr;    // the main dialog (HWND) in the Windows program
  ImageBytes firmwareImage;  // owned by the job until the procedure takes it
  std::int32_t firmwareLength = 0;
  const std::uint8_t* kernelImage = nullptr;  // mirror
  const Device* device = nullptr;             // mirror of the first open
  std::atomic<std::int32_t> busy{0};
  std::atomic<std::int32_t> abort{0};
  wchar_t path[1024] = {};
  // Where the kernel files are read from; empty means ModuleDirectory().
  std::filesystem::path kernelDirectory;
};
extern WriteJobRecord WriteJob;

// The front end's side of a write. The Windows dialog implements it with
// synchronous window messages, the command line with a console printer,
// tests with a recorder. Texts are UTF-8, in both languages.
class Feedback {
 public:
  virtual ~Feedback() = default;
  virtual void SetStatus(const Message& text) = 0;
  // range is the bar's upper bound (the dialog keeps only its low 16 bits);
  // step is the increment of one StepProgress. The position goes to 0.
  virtual void ResetProgress(std::int32_t range, std::int32_t step) = 0;
  // Back to position 0, keeping range and step.
  virtual void ZeroProgress() = 0;
  virtual void StepProgress() = 0;
  // Returns when the user has seen the warning.
  virtual void ShowWarning(const Message& text) = 0;
  virtual void EnableControls(int enable) = 0;
  virtual std::int32_t GetPortNumber() = 0;
};

class LinkSession;  // link/link_session.h

// Everything one write works with, handed to the write procedures: its
// record (firmware, kernel folder, busy and abort flags), the front end it
// reports to (which also names the port), and the link's session. The
// dialog's write uses WriteJob, the installed feedback and the process's
// session (DialogContext()); every other front end makes its own, so writes
// do not share anything through the process.
struct WriteContext {
  WriteJobRecord* job = nullptr;
  Feedback* feedback = nullptr;
  LinkSession* link = nullptr;  // null: the process's session
};
WriteContext DialogContext();

// Installs the front end; the pointer must outlive every write.
void SetFeedback(Feedback* feedback);
Feedback* CurrentFeedback();

void SetStatus(const Message& text);
void ResetProgress(std::int32_t range, std::int32_t step);
void ZeroProgress();
void StepProgress();
void ShowWarning(const Message& text);
void EnableControls(int enable);
std::int32_t GetPortNumber();

// The Abort command: raises the abort flag once and says so.
void AbortWrite();
bool AbortRequested();
void AbortWrite(const WriteContext& write);
bool AbortRequested(const WriteContext& write);

// The worker's first step: mirrors absent, busy 1, abort 0.
void BeginWrite();
void BeginWrite(const WriteContext& write);

// The common failure exit, in this order: close the device, release the
// kernel image (or what stands in its place), release the firmware image,
// warn unless aborted, clear busy and the mirrors, enable the controls.
void FailWrite(DeviceHandle handle, ImageBytes kernelImage, const Message& message,
               ImageBytes firmwareImage);
void FailWrite(const WriteContext& write, DeviceHandle handle, ImageBytes kernelImage,
               const Message& message, ImageBytes firmwareImage);

// The normal end after the procedure has closed its link: release the
// padded copy, clear busy and the mirrors, enable the controls, and last
// show "ファームウェアの書き込みが終了しました。".
void FinishWrite(ImageBytes paddedCopy);
void FinishWrite(const WriteContext& write, ImageBytes paddedCopy);

// The directory the worker makes current before loading its kernel file.
std::filesystem::path KernelDirectory();
std::filesystem::path KernelDirectory(const WriteContext& write);

// Pauses the calling thread.
void PauseMs(int milliseconds);

// Replaces the sleep inside PauseMs (tests keep virtual time with it,
// benchmarks count the pauses); null restores the sleep.
using PauseFunction = void (*)(int milliseconds);
void SetPauseFunction(PauseFunction pause);

}  // namespace kaviro
