// Every text a write shows, in Japanese (what the dialog shows) with its
// English twin (what the command line shows outside a Japanese locale).
// Formats take printf arguments; both twins take the same ones in the same order.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "job/text_format.h"

namespace kaviro {

// A text in both languages. Made only at compile time, where its twins are
// checked to take the same printf arguments in the same order.
struct Text {
  consteval Text(const char* japanese, const char* english) : ja(japanese), en(english) {
    if (!text_format::SameConversions(ja, en)) text_format::TwinsTakeDifferentArguments();
  }
  const char* ja;
  const char* en;
};

// A text whose arguments at a call are checked at compile time against its
// conversions; Say() takes it, so the text must be a constant.
template <typename... Args>
struct CheckedText {
  consteval CheckedText(const Text& checked) : text(checked) {
    if (!text_format::ArgumentsFit<Args...>(checked.ja)) text_format::ArgumentsDoNotFitTheText();
  }
  const Text& text;
};

// One formatted text in both languages, with where it came from: front ends
// that explain a write (the command line) tell the step by the text, not by
// parsing it.
struct Message {
  std::string ja;
  std::string en;
  const Text* source = nullptr;  // the text it was formatted from, if any
  std::int64_t number = -1;      // its first argument, when that is a number
};

template <typename First, typename... Rest>
std::int64_t FirstNumber(First first, Rest...) {
  if constexpr (std::is_integral_v<First>) {
    return static_cast<std::int64_t>(first);
  } else {
    return -1;
  }
}

// printf-style formatting into a string.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A text without arguments, as it stands.
inline Message Say(const Text& text) { return {text.ja, text.en, &text}; }

// Formats both twins of a text with the same arguments, which must fit its
// conversions (checked at compile time).
template <typename... Args>
Message Say(CheckedText<std::type_identity_t<Args>...> checked, Args... args) {
  const Text& text = checked.text;
  return {FormatText(text.ja, args...), FormatText(text.en, args...), &text, FirstNumber(args...)};
}

namespace texts {
// The Write and Abort commands and the end of a write.
inline constexpr Text kCannotOpenMot{"指定のmotファイルを開けませんでした。",
                                     "Could not open the specified .mot file."};
inline constexpr Text kAborted{"書き込みを中止しました。", "The write was aborted."};
inline constexpr Text kFinished{"ファームウェアの書き込みが終了しました。",
                                "The firmware has been written."};
inline constexpr Text kAutoPortFailed{
    "シリアルポート番号の自動取得に失敗しました。\nお手数ですが、デバイスマネージャより正しい番号を"
    "お調べください。",
    "Could not find the serial port number automatically.\nPlease look up the right number in the "
    "Device Manager."};

// The write procedures.
inline constexpr Text kLoadingKernel{"書き込み用プログラムを読み込んでいます。",
                                     "Loading the writing program."};
inline constexpr Text kKernelUnreadable{"書き込み用プログラムファイル'%s'が読み込めませんでした。",
                                        "Could not read the writing program file '%s'."};
inline constexpr Text kOpeningRobot{"ロボットとの通信ハンドルを取得しています。",
                                    "Opening the connection to the robot."};
inline constexpr Text kRobotNotFound{"ロボットが見つかりませんでした。",
                                     "The robot was not found."};
inline constexpr Text kSyncAttempt{"H8と通信の同期を取っています(%d回目)",
                                   "Synchronising with the H8 (attempt %d)"};
inline constexpr Text kSyncing{"H8と通信の同期を取っています。", "Synchronising with the H8."};
inline constexpr Text kCommFailed{"ロボットとの通信に失敗しました",
                                  "Communication with the robot failed"};
inline constexpr Text kTimedOut{"通信がタイムアウトしました。", "Communication timed out."};
inline constexpr Text kErasing{"H8のROMを消去しています。", "Erasing the H8's flash ROM."};
inline constexpr Text kSendingKernelSize{"書き込み用プログラムのサイズを送信します。",
                                         "Sending the size of the writing program."};
inline constexpr Text kSendingKernel{"書き込み用プログラムを転送しています(%d/%d bytes)",
                                     "Sending the writing program (%d/%d bytes)"};
inline constexpr Text kEchoMismatch{
    "ベリファイデータが異常です。(Address:0x%08x)\nsend:0x%02x  recv:0x%02x",
    "The echoed data is wrong. (Address:0x%08x)\nsend:0x%02x  recv:0x%02x"};
inline constexpr Text kEchoMissing{"ベリファイデータが受信できませんでした(Address:0x%08x)",
                                   "The echoed data did not arrive (Address:0x%08x)"};
inline constexpr Text kEchoMismatchCount{"%dbyteベリファイデータが異常でした。",
                                         "%d echoed bytes were wrong."};
inline constexpr Text kKernelTransferFailed{"書き込みプログラムの転送に失敗しました。",
                                            "Sending the writing program failed."};
inline constexpr Text kKernelTransferred{"書き込みプログラムの転送が完了しました。",
                                         "The writing program has been sent."};
inline constexpr Text kFirmwareUnreadable{"ファームウェアのファイルが読み込めませんでした。",
                                          "Could not read the firmware file."};
inline constexpr Text kResettingToBoot{"H8をブートモードでリセットします。",
                                       "Resetting the H8 into boot mode."};
inline constexpr Text kStartingTransfer{"ファームウェアの転送を開始します。",
                                        "Starting to send the firmware."};
inline constexpr Text kWritingBlock{"ファームウェアの転送中です。(%d/%d bytes)",
                                    "Writing the firmware. (%d/%d bytes)"};
inline constexpr Text kNoAnswer{"!(s>0)", "!(s>0)"};
inline constexpr Text kAnswerFailed{"recv==0xff", "recv==0xff"};
inline constexpr Text kAnswerWrong{"recv!=0xaa", "recv!=0xaa"};
// The address pads with blanks here and with zeros in kWriteFailedZeros, and
// kCommFailed has no full stop: the texts as users know them
// (docs/ARCHITECTURE.md, deliberate behaviours).
inline constexpr Text kWriteFailedPadded{"ファームウェアの書き込みに失敗しました。(Address:0x%8x)",
                                         "Writing the firmware failed. (Address:0x%8x)"};
inline constexpr Text kWriteFailedZeros{"ファームウェアの書き込みに失敗しました。(Address:0x%08x)",
                                        "Writing the firmware failed. (Address:0x%08x)"};
inline constexpr Text kVerifyingBlock{"ファームウェアのベリファイ中です。(%d/%d bytes)",
                                      "Verifying the firmware. (%d/%d bytes)"};
inline constexpr Text kVerifyFailed{"ファームウェアのベリファイに失敗しました。",
                                    "Verifying the firmware failed."};
inline constexpr Text kTransferFinished{"ファームウェアの転送が終了しました。",
                                        "The firmware has been sent."};
inline constexpr Text kLeavingBoot{"H8をブートモードから元に戻します。",
                                   "Taking the H8 out of boot mode."};
inline constexpr Text kClosingRobot{"ロボットとの通信を終了します。",
                                    "Closing the connection to the robot."};
}  // namespace texts

}  // namespace kaviro
