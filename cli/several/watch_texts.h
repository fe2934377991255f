// The texts of the writes to several robots and of write --watch, in
// Japanese and English.
#pragma once

#include "job/texts.h"

namespace kaviro::cli::texts {

// Takes the file name, the byte count and the block count, in that order, as Started passes them.
// Both language variants keep the same conversions in the same order.
inline constexpr Text kWatchWaiting{
    "ロボットを待っています: つないだロボットに %s を書き込みます(%d バイト、ブロック %d "
    "個)。Ctrl-C で終わります。",
    "Waiting for robots: each one plugged in gets %s (%d bytes in %d blocks). Ctrl-C ends the "
    "watch."};
inline constexpr Text kWatchIgnored{
    "%s: ロボットのポートではありません(--port auto が選ばないデバイスです)。何もしません。",
    "%s: not a robot's port (--port auto would not choose it); left alone."};
// Takes the robot's port with its identity words, then the --count limit.
inline constexpr Text kWatchHeld{
    "%s: つながりましたが、--count %d 台分の書き込みが済んでいるか進んでいるので、書き込みません。",
    "%s: plugged in, but --count %d robots are written or being written; not written."};
inline constexpr Text kWatchUnplugged{"%s: 外されました。", "%s: unplugged."};
inline constexpr Text kWatchSerial{"シリアル番号 %s", "serial %s"};
inline constexpr Text kWatchAt{"位置 %s", "at %s"};
inline constexpr Text kWatchWritten{"書き込み完了", "written"};
inline constexpr Text kWatchFailed{"失敗", "failed"};
inline constexpr Text kWatchAborted{"中止", "aborted"};
// The %s is already formatted with one decimal, such as "16.4".
inline constexpr Text kWatchSeconds{"%s 秒", "%s s"};
// Shown after a failed or aborted result only while the watch is not quiet and not interrupted.
inline constexpr Text kWatchRetry{"ロボットを抜いて差し直すと、もう一度書き込みます。",
                                  "Unplug the robot and plug it in again to write it again."};
// The %s is filled with the spoken name of the interrupt through Compose.
inline constexpr Text kWatchInterrupted{
    "終わります(%s): 書き込み中のロボットは、次のやりとりで止まります。",
    "Ending the watch (%s): writes in progress stop at their next exchange with the robot."};
// The third count is the number of writes in progress, taken from the view's running robots.
inline constexpr Text kWatchTally{"書き込み完了 %d、失敗 %d、書き込み中 %d",
                                  "written %d, failed %d, writing %d"};
// Appended to the status line only until an interrupt arrives.
inline constexpr Text kWatchTallyWaiting{"ロボットを待っています(Ctrl-C で終了)",
                                         "waiting for robots (Ctrl-C ends)"};
// Takes the written count, then the sizes of the failed and aborted lists.
inline constexpr Text kWatchSummary{"書き込み完了 %d 台、失敗 %d 台、中止 %d 台",
                                    "%d written, %d failed, %d aborted"};
// The following four texts are appended to the summary only when they have something to list. Each
// starts with "; " so that it reads on from the sentence before it.
inline constexpr Text kWatchSummaryFailed{"; 失敗: %s", "; failed: %s"};
inline constexpr Text kWatchSummaryAborted{"; 中止: %s", "; aborted: %s"};
inline constexpr Text kWatchSummaryHeld{"; --count のため書き込まなかったもの: %s",
                                        "; not written for --count: %s"};
// Gets a count rather than names.
inline constexpr Text kWatchSummaryIgnored{"; ロボットでないため何もしなかったデバイス: %d 個",
                                           "; devices left alone as no robot: %d"};
// Takes a path, then the system's reason.
inline constexpr Text kWatchCannotLog{"ログ '%s' に書き足せません: %s",
                                      "cannot append to the log '%s': %s"};
inline constexpr Text kWatchCannotCopy{"ファームウェアの写しを '%s' に置けません: %s",
                                       "cannot keep a copy of the firmware in '%s': %s"};
inline constexpr Text kSeveralTotal{"書き込み完了 %d 台 / %d 台", "%d of %d robots written"};
// Differs from kSeveralTotal only in the English singular.
inline constexpr Text kOneTotal{"書き込み完了 %d 台 / %d 台", "%d of %d robot written"};
inline constexpr Text kSeveralFirmware{"; ファームウェアの SHA-256: %s", "; firmware SHA-256 %s"};
// Takes the child's exit code.
inline constexpr Text kChildNoEnd{
    "書き込みの結果を告げずに終わりました(終了コード %d)。ロボットの状態はわかりません: "
    "もう一度書き込んでください。",
    "the write ended without a result (exit %d). The robot's state is not known: write it "
    "again."};
inline constexpr Text kChildNotStarted{
    "このロボットの書き込みを始める前に中止しました。ロボットには何もしていません。",
    "Aborted before this robot's write began. The robot was not touched."};
inline constexpr Text kChildCannotStart{
    "このロボットの書き込みを始められません(%s)。ロボットには何もしていません: "
    "ほかのプログラムを閉じて、もう一度書き込んでください。",
    "cannot start this robot's write (%s). The robot was not touched: close other programs and "
    "write again."};
inline constexpr Text kWatchNoSelf{"このプログラム自身のパスがわかりません。",
                                   "cannot find this program's own path."};

}  // namespace kaviro::cli::texts
