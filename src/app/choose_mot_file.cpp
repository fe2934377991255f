#include <windows.h>
// after windows.h, whose types it uses
#include <commdlg.h>

#include "app/app.h"
#include "job/job.h"

namespace kaviro {

BOOL ChooseMotFile(HWND owner) {
  wchar_t title[64] = {};  // filled by the dialog, never read
  OPENFILENAMEW request = {};
  // The pre-Windows 2000 layout: no places bar, as the tool has always shown it.
  request.lStructSize = OPENFILENAME_SIZE_VERSION_400W;
  request.hwndOwner = owner;
  request.lpstrFilter = L"mot\0*.mot\0";  // the literal's own terminator ends the list
  request.nFilterIndex = 1;
  request.lpstrFile = WriteJob.path;  // offers the last path as the initial name
  request.nMaxFile = 1024;
  request.lpstrFileTitle = title;
  request.nMaxFileTitle = 63;
  request.lpstrTitle = L"Motファイルの読み込み";
  request.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  request.lpstrDefExt = L"mot";
  return GetOpenFileNameW(&request);
}

}  // namespace kaviro
