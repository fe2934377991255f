// The entry point: registers the window class, creates the main dialog and
// runs the message loop until the Close button ends it.
#include <windows.h>
// after windows.h, whose types it uses
#include <commctrl.h>

#include "app/app.h"
#include "app/resource.h"
#include "job/job.h"
#include "platform/wide_text.h"
#include "platform/win32_error.h"

namespace kaviro {

HINSTANCE Instance = nullptr;

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      PostMessageW(window, WM_DESTROY, 0, 0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

namespace {

bool RegisterMainClass() {
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = MainWndProc;
  windowClass.hInstance = Instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = L"Kaviro";
  return RegisterClassExW(&windowClass) != 0;
}

// The template names the progress bar and the up-down control by class, so
// those classes must exist before the dialog does.
void RegisterCommonControls() {
  INITCOMMONCONTROLSEX controls = {};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_PROGRESS_CLASS | ICC_UPDOWN_CLASS;
  InitCommonControlsEx(&controls);
}

// Without a dialog the loop would wait for a quit message that never comes.
int ReportNoDialog() {
  const std::string reason = win32::SystemMessage(GetLastError());
  MessageBoxW(nullptr, reason.empty() ? L"CreateDialogParamW" : WideFromUtf8(reason).c_str(),
              L"Kaviro", MB_ICONERROR);
  return 1;
}

}  // namespace

}  // namespace kaviro

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  using namespace kaviro;
  Instance = instance;
  if (!RegisterMainClass()) return 0;
  RegisterCommonControls();
  UseDialogFeedback();

  HWND dialog = CreateDialogParamW(Instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, MainDlgProc, 0);
  if (!dialog) return ReportNoDialog();
  WriteJob.dialog = dialog;

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(dialog, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
