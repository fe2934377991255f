// The Write command of the main dialog: loads the firmware on the dialog
// thread and starts the worker for the selected link.
#include <process.h>
#include <windows.h>

#include "app/app.h"
#include "app/resource.h"
#include "flash/flash.h"
#include "job/fine_timer.h"
#include "job/job.h"

namespace kaviro {

namespace {

// Not among the tool's own texts: the case cannot arise short of the
// system running out of threads.
constexpr Text kCannotStartWorker{"書き込みを開始できませんでした。", "Could not start the write."};

// At most 999 characters of the path field and the terminator.
constexpr int kPathFieldMax = 1000;

// The worker: one write procedure with the timer at 1 ms around it, so that
// its pauses last what they say whichever way the write ends.
template <unsigned (*Procedure)(void*)>
unsigned __stdcall WithFineTimer(void* parameter) {
  const FineTimer timer;
  return Procedure(parameter);
}

}  // namespace

void StartWrite() {
  HWND dialog = static_cast<HWND>(WriteJob.dialog);
  GetDlgItemTextW(dialog, IDC_FILE_PATH, WriteJob.path, kPathFieldMax);
  WriteJob.firmwareImage = LoadMotImage(WriteJob.path, &WriteJob.firmwareLength);
  if (!WriteJob.firmwareImage) {
    ShowWarning(Say(texts::kCannotOpenMot));
    return;
  }
  EnableControls(0);
  const bool viaHid = SendDlgItemMessageW(dialog, IDC_VIA_HID, BM_GETCHECK, 0, 0) != 0;
  _beginthreadex_proc_type body =
      viaHid ? WithFineTimer<RunHidWrite> : WithFineTimer<RunSerialWrite>;
  // Nothing waits for the worker: its handle goes at once.
  const uintptr_t thread = _beginthreadex(nullptr, 0, body, nullptr, 0, nullptr);
  if (thread == 0) {
    WriteJob.firmwareImage.reset();
    EnableControls(1);
    ShowWarning(Say(kCannotStartWorker));
    return;
  }
  CloseHandle(reinterpret_cast<HANDLE>(thread));
}

}  // namespace kaviro
