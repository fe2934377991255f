// The class record of write --log FILE (the watch, or several robots): one
// line appended per robot written, failed or aborted, tab-separated so that
// a spreadsheet reads it: the time (ISO 8601, local, with the offset from
// UTC), the port, the USB serial number ("-" when there is none), the
// result, the seconds the write took, the SHA-256 of the firmware file and
// the reason id of a failure ("-" when written). A new record starts with
// a line that names the columns, after a "#".
#pragma once

#include <ctime>
#include <string>

#include "several/watch_view.h"

namespace kaviro::cli {

// "2026-04-01T09:12:05+09:00"
std::string IsoLocalTime(std::time_t at);

// The line for result, without its line end.
std::string LogLine(const RobotResult& result, const std::string& sha256);

// Appends text and a line end to the file at path (made when missing),
// opening and closing it each time so that a record survives whatever
// happens later. False with *error the system's reason.
bool AppendLine(const std::string& path, const std::string& text, std::string* error);
// The line that names the columns.
extern const char* const kRecordHeader;

// Makes sure lines can be appended there: the file is made when missing
// and given the header line when empty, and left as it was otherwise.
bool OpenRecord(const std::string& path, std::string* error);

}  // namespace kaviro::cli
