// The Windows program: its entry point, the main dialog and the open-file
// dialog for the firmware file.
#pragma once

#include <windows.h>

namespace kaviro {

// The module instance, kept by the entry point before anything else.
extern HINSTANCE Instance;

// The window procedure of the registered class "Kaviro". No window of the
// class is ever created; it answers WM_CLOSE and WM_DESTROY all the same.
LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The procedure of the modeless dialog IDD_MAIN.
INT_PTR CALLBACK MainDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Asks for a firmware file. Nonzero when one was chosen: its full path is
// then in WriteJob.path. Zero on cancel or failure, the path left alone.
BOOL ChooseMotFile(HWND owner);

// The dialog's side of a write: the Write command, which loads the firmware
// into WriteJob and starts the worker for the selected link, and the
// feedback through the dialog's controls.
void StartWrite();
void UseDialogFeedback();

}  // namespace kaviro
