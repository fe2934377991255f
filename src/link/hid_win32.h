// Windows-only extras of the HID link: report I/O on any handle that
// carries whole 65-byte reports (a HID interface, or a message pipe in tests).
#pragma once

#include <windows.h>

#include "link/hid.h"

namespace kaviro {

// Opens path the way the bridge is opened: read and write, shared, existing,
// overlapped so that every transfer has a time limit. INVALID_HANDLE_VALUE
// when it does not open.
HANDLE OpenReportHandle(const wchar_t* path);

// Takes ownership of a handle from OpenReportHandle; the device closes it.
HidHandle AdoptReportHandle(HANDLE handle, const std::string& path = {});

}  // namespace kaviro
