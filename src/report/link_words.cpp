/*
 * Gives a link failure in both languages: the English is the report's own Describe, and the
 * Japanese is built here from the operation and device, with the system's text appended unchanged.
 */
#include "report/link_words.h"

#include <string>

namespace kaviro::cli {

namespace {

// The Japanese twin of LinkReport::Describe's operation and device.
std::string JapaneseOperation(const LinkReport& report) {
  const char* device = report.device.c_str();
  switch (report.operation) {
    case LinkOperation::kNone:
      // With no operation only the quoted device remains, or nothing when no device is named.
      return report.device.empty() ? std::string() : FormatText("'%s'", device);
    case LinkOperation::kOpen:
      return FormatText("'%s' を開けません", device);
    case LinkOperation::kRead:
      return FormatText("'%s' からの読み込みに失敗", device);
    case LinkOperation::kWrite:
      return FormatText("'%s' への書き込みに失敗", device);
    case LinkOperation::kConfigure:
      return FormatText("'%s' を設定できません", device);
    case LinkOperation::kReadSettings:
      return FormatText("'%s' の設定を読めません", device);
    case LinkOperation::kSetTimeouts:
      return FormatText("'%s' のタイムアウトを設定できません", device);
    case LinkOperation::kClearModemLines:
      return FormatText("'%s' の DTR/RTS を切れません", device);
    case LinkOperation::kLock:
      return FormatText("ポート '%s' は使用中", device);
    case LinkOperation::kCheckSerial:
      return FormatText("'%s' はシリアルポートではありません", device);
    case LinkOperation::kFindPort:
      // The port lookup names only report.number; the speed case names both the device and the
      // number.
      return FormatText("ポート %ld のデバイスが登録されていません", report.number);
    case LinkOperation::kSetSpeed:
      return FormatText("'%s' は速度 %ld に対応していません", device, report.number);
    case LinkOperation::kFindBridge:
      return "USB HID デバイス 1962:2010 が接続されていません";
  }
  return {};
}

}  // namespace

Message LinkWords(const LinkReport& report) {
  Message words;
  words.en = report.Describe();
  // An empty English text means no failure, and the Japanese then stays empty as well.
  if (words.en.empty()) return words;
  words.ja = JapaneseOperation(report);
  if (!report.systemText.empty()) {
    // The system text joins with ": ", or stands alone when the operation gave no Japanese.
    words.ja += (words.ja.empty() ? "" : ": ") + report.systemText;
  }
  return words;
}

}  // namespace kaviro::cli
