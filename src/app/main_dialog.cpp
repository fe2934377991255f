// The main dialog's procedure: its start-up and every command.
#include <windows.h>
// after windows.h, whose types it uses
#include <commctrl.h>

#include <cstring>
#include <string>

#include "app/app.h"
#include "app/resource.h"
#include "job/job.h"
#include "link/serial.h"
#include "platform/wide_text.h"

namespace kaviro {

namespace {

// The spinner's range: maximum 255 in the low word, minimum 1 in the high word.
constexpr LPARAM kPortRange = 0x000100FF;

void SelectLink(HWND dialog, int id) {
  SendDlgItemMessageW(dialog, id, BM_SETCHECK, BST_CHECKED, 0);
}

// Runs inside CreateDialogParamW, before WriteJob.dialog is set: only the
// window argument names the dialog here.
BOOL InitDialog(HWND dialog) {
  std::memset(WriteJob.path, 0, sizeof(WriteJob.path));
  SendDlgItemMessageW(dialog, IDC_PORT_SPIN, UDM_SETRANGE, 0, kPortRange);
  std::int32_t port = 0;
  if (FindUsbSerialPort(&port)) {
    SendDlgItemMessageW(dialog, IDC_PORT_SPIN, UDM_SETPOS, 0, port);
    SelectLink(dialog, IDC_VIA_SERIAL);
  } else {
    SendDlgItemMessageW(dialog, IDC_PORT_SPIN, UDM_SETPOS, 0, 1);
    SelectLink(dialog, IDC_VIA_HID);
  }
  return TRUE;  // focus to the first tab stop, the path field
}

void AutoDetectPort(HWND dialog) {
  std::int32_t port = 0;
  if (FindUsbSerialPort(&port)) {
    SendDlgItemMessageW(dialog, IDC_PORT_SPIN, UDM_SETPOS, 0, port);
    SendDlgItemMessageW(dialog, IDC_VIA_SERIAL, BM_SETCHECK, BST_CHECKED, 0);
    SendDlgItemMessageW(dialog, IDC_VIA_HID, BM_SETCHECK, BST_UNCHECKED, 0);
    return;
  }
  const std::wstring text = WideFromUtf8(texts::kAutoPortFailed.ja);
  MessageBoxW(dialog, text.c_str(), L"kaviro com", MB_ICONWARNING);
}

void Command(HWND dialog, int id) {
  switch (id) {
    case IDC_OPEN:
      if (ChooseMotFile(dialog)) SetDlgItemTextW(dialog, IDC_FILE_PATH, WriteJob.path);
      break;
    case IDC_WRITE:
      StartWrite();
      break;
    case IDC_CLOSE:
      PostMessageW(dialog, WM_CLOSE, 0, 0);
      break;
    case IDC_ABORT:
      if (WriteJob.busy.load() == 1) AbortWrite();
      break;
    case IDC_AUTO_PORT:
      AutoDetectPort(dialog);
      break;
    default:  // the radio buttons, the path field, IDOK from Enter, IDCANCEL from Escape
      break;
  }
}

}  // namespace

INT_PTR CALLBACK MainDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return InitDialog(dialog);
    case WM_COMMAND:
      Command(dialog, LOWORD(wParam));
      return TRUE;
    case WM_CLOSE:
      PostMessageW(dialog, WM_DESTROY, 0, 0);
      return TRUE;
    case WM_DESTROY:
      PostQuitMessage(0);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace kaviro
