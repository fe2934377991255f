// The feedback of a write shown in the main dialog. Every operation is a
// synchronous window call: from the worker it returns once the dialog
// thread has carried it out in its message loop.
#include <windows.h>
// after windows.h, whose types it uses
#include <commctrl.h>

#include <string>

#include "app/app.h"
#include "app/resource.h"
#include "job/job.h"
#include "platform/wide_text.h"

namespace kaviro {

namespace {

HWND Dialog() { return static_cast<HWND>(WriteJob.dialog); }

class DialogFeedback final : public Feedback {
 public:
  void SetStatus(const Message& text) override {
    SetDlgItemTextW(Dialog(), IDC_STATUS, WideFromUtf8(text.ja).c_str());
  }

  void ResetProgress(std::int32_t range, std::int32_t step) override {
    // Only the low 16 bits of range reach the bar.
    SendDlgItemMessageW(Dialog(), IDC_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, range));
    SendDlgItemMessageW(Dialog(), IDC_PROGRESS, PBM_SETSTEP, step, 0);
    SendDlgItemMessageW(Dialog(), IDC_PROGRESS, PBM_SETPOS, 0, 0);
  }

  void ZeroProgress() override { SendDlgItemMessageW(Dialog(), IDC_PROGRESS, PBM_SETPOS, 0, 0); }

  void StepProgress() override { SendDlgItemMessageW(Dialog(), IDC_PROGRESS, PBM_STEPIT, 0, 0); }

  void ShowWarning(const Message& text) override {
    MessageBoxW(Dialog(), WideFromUtf8(text.ja).c_str(), L"", MB_ICONWARNING);
  }

  void EnableControls(int enable) override {
    for (int id : {IDC_WRITE, IDC_OPEN, IDC_CLOSE, IDC_FILE_PATH, IDC_PORT_SPIN, IDC_AUTO_PORT})
      EnableWindow(GetDlgItem(Dialog(), id), enable);
  }

  std::int32_t GetPortNumber() override {
    // The whole result, error word included, as the spinner gives it.
    return static_cast<std::int32_t>(
        SendDlgItemMessageW(Dialog(), IDC_PORT_SPIN, UDM_GETPOS, 0, 0));
  }
};

DialogFeedback dialogFeedback;

}  // namespace

void UseDialogFeedback() { SetFeedback(&dialogFeedback); }

}  // namespace kaviro
