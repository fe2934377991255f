// Identifiers of the main dialog and its controls, shared by the resource
// script, the dialog procedure and the write job's feedback.
#pragma once

#define IDD_MAIN 101

#define IDC_FILE_PATH 1001
#define IDC_OPEN 1002
#define IDC_STATUS 1003
#define IDC_PROGRESS 1004
#define IDC_WRITE 1005
#define IDC_CLOSE 1006
#define IDC_ABORT 1007
#define IDC_PORT_SPIN 1011
#define IDC_AUTO_PORT 1012
#define IDC_VIA_HID 1013
#define IDC_VIA_SERIAL 1014
