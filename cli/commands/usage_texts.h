// The texts of usage errors, in Japanese and English: one line that says
// what is wrong on the command line, and where to read more.
#pragma once

#include "job/texts.h"

namespace kaviro::cli::texts {

// Each Text holds the Japanese wording first and the English second; Say fills the %s marks in
// order, so kNeedsValue with "--port" reads "--port needs a value".
inline constexpr Text kNeedsValue{"%s には値が必要です", "%s needs a value"};
inline constexpr Text kExcludeEachOther{"%s と %s は一緒には使えません",
                                        "%s and %s exclude each other"};
inline constexpr Text kRequires{"%s は %s と一緒に使います", "%s requires %s"};
inline constexpr Text kUnknownCommand{"'%s' というコマンドはありません", "unknown command '%s'"};
inline constexpr Text kUnknownOption{"'%s' というオプションはありません", "unknown option '%s'"};
// Takes two texts: the first is shown before the semicolon, the second as the suggestion.
inline constexpr Text kDidYouMean{"%s(%s のことですか?)", "%s; did you mean %s?"};
inline constexpr Text kUnexpectedArgument{"余分な引数 '%s' があります", "unexpected argument '%s'"};
inline constexpr Text kLangTakes{"--lang には ja か en を指定してください('%s' は使えません)",
                                 "--lang takes ja or en, not '%s'"};
// The range and the two number forms stated here are what the user is told to type, so they must
// match what is accepted for --flash-size.
inline constexpr Text kFlashSizeTakes{
    "--flash-size には 1 から 0x1000000 までのバイト数を指定してください(10 進数、または 0x "
    "に続けて 16 進数。'%s' は使えません)",
    "--flash-size takes a number of bytes from 1 to 0x1000000 (decimal, or hex after 0x), not "
    "'%s'"};
inline constexpr Text kCountTakes{
    "--count には 1 以上のロボットの台数を指定してください('%s' "
    "は使えません)",
    "--count takes a number of robots from 1 on, not '%s'"};
inline constexpr Text kNoFirmwareFile{"ファームウェアのファイルが指定されていません",
                                      "no firmware file given"};
// WriteCommand gives this when none of --hid, --watch or a --port is on the command line.
inline constexpr Text kGivePorts{
    "--port PORT(1 つ以上)、--port auto、--hid、--watch のどれかを指定してください",
    "give --port PORT (one or more), --port auto, --hid or --watch"};
inline constexpr Text kGiveOnePort{
    "--port PORT、--port auto、--hid のどれか 1 つを指定してください",
    "give one --port PORT, --port auto or --hid"};
// Given when the resolved ports number more than one and --trace is set.
inline constexpr Text kTraceOneRobot{
    "--trace は 1 台のロボットへの書き込みを記録します: --port は 1 つだけ指定してください",
    "--trace records the write to one robot: give one --port"};
inline constexpr Text kNamesNoSerialPort{"'%s' はシリアルポートの名前ではありません",
                                         "'%s' names no serial port"};
inline constexpr Text kPortGivenTwice{"ポート '%s' が 2 回指定されています",
                                      "port '%s' given twice"};
inline constexpr Text kNoCommand{"コマンドが指定されていません", "no command given"};
// Filled with the full name, e.g. "see kaviro-cli write --help".
inline constexpr Text kSeeHelp{"詳しくは %s --help を見てください", "see %s --help"};

}  // namespace kaviro::cli::texts
