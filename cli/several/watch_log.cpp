/*
 * Formats and appends the write log. IsoLocalTime stamps a time with its offset from UTC, and
 * LogLine joins one robot's result into tab-separated fields. Calling OpenRecord before the first
 * AppendLine puts the column header at the top of a new or empty file.
 */
#include "several/watch_log.h"

#include <cstdio>
#include <filesystem>

#include "console/console.h"
#include "console/whole_file.h"

namespace kaviro::cli {

namespace {

// Seconds east of UTC at the moment at.
long UtcOffset(std::time_t at) {
  std::tm local = *std::localtime(&at);
  std::tm utc = *std::gmtime(&at);
  // Example: in UTC+9 at 20:00 UTC on the last day of a non-leap year, local tm_yday is 0 at hour
  // 5 and UTC tm_yday is 364 at hour 20. So days is -364, dayShift becomes 1, and the result is
  // ((24 + 5 - 20) * 60) * 60 = 32400.
  const long days = local.tm_yday - utc.tm_yday;
  // Across a year's end tm_yday wraps; the real difference is a day at most.
  const long dayShift = days > 1 ? -1 : days < -1 ? 1 : days;
  return ((dayShift * 24 + local.tm_hour - utc.tm_hour) * 60 + local.tm_min - utc.tm_min) * 60;
}

}  // namespace

std::string IsoLocalTime(std::time_t at) {
  const std::tm* local = std::localtime(&at);
  if (!local) return "?";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", local);
  const long offset = UtcOffset(at);
  // Division and remainder work on the absolute value, with the sign written separately: -5400
  // gives 90 minutes and the zone "-01:30".
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char zone[24];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return std::string(text) + zone;
}

std::string LogLine(const RobotResult& result, const std::string& sha256) {
  char seconds[32];
  // 16400 ms gives "16.4".
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(result.milliseconds) / 1000.0);
  const std::string serial = result.device.serialNumber.empty() ? "-" : result.device.serialNumber;
  return IsoLocalTime(result.endedAt) + "\t" + result.device.port + "\t" + serial + "\t" +
         ResultName(result.result) + "\t" + seconds + "\t" + sha256 + "\t" +
         (result.reason.empty() ? "-" : result.reason);
}

bool AppendLine(const std::string& path, const std::string& text, std::string* error) {
  return AppendToFile(PathFromUtf8(path), text + "\n", error);
}

const char* const kRecordHeader = "# time\tport\tserial\tresult\tseconds\tsha256\treason";

bool OpenRecord(const std::string& path, std::string* error) {
  // Appending no text makes a missing file and leaves an existing one as it is.
  if (!AppendToFile(PathFromUtf8(path), "", error)) return false;
  std::error_code code;
  const auto size = std::filesystem::file_size(PathFromUtf8(path), code);
  // If the size cannot be read, this returns true without a header. A file that already has
  // content is left alone; only an empty one gets the header.
  return code || size > 0 || AppendLine(path, kRecordHeader, error);
}

}  // namespace kaviro::cli
