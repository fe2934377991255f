// The command line's own texts, in Japanese and English like the write's:
// what it adds below the write's messages (the stage, the reason, the
// robot's state and what to do next), its notices and its summaries.
#pragma once

#include <initializer_list>

#include "job/texts.h"

namespace kaviro::cli {

// Fills the %s places of format in order, the Japanese twin with the parts'
// Japanese and the English with their English.
Message Compose(const Text& format, std::initializer_list<Message> parts);

namespace texts {
// The write's own texts are reachable through this name too.
using namespace kaviro::texts;

// "<stage>[ at <address>]: <reason>[ (<system's words>)]. <robot's state>: <next step>"
inline constexpr Text kFailureLine{"%s%s: %s%s。%s: %s", "%s%s: %s%s. %s: %s"};
inline constexpr Text kAbortLine{"%s%sで中止しました。%s: %s", "Aborted while %s%s. %s: %s"};
inline constexpr Text kAtAddress{"(0x%06x)", " at 0x%06x"};
inline constexpr Text kSystemWords{"(%s)", " (%s)"};

// Stages, as a failure line names them.
inline constexpr Text kStageStart{"開始前", "starting"};
inline constexpr Text kStageKernelFile{"書き込み用プログラムの読み込み中",
                                       "loading the writing program"};
inline constexpr Text kStageConnect{"接続中", "connecting"};
inline constexpr Text kStageBootReset{"ブートモードへのリセット中", "resetting into boot mode"};
inline constexpr Text kStageSync{"同期中", "synchronising"};
inline constexpr Text kStageErase{"消去中", "erasing"};
inline constexpr Text kStageKernel{"書き込み用プログラムの転送中", "sending the writing program"};
inline constexpr Text kStageWrite{"書き込み中", "writing"};
inline constexpr Text kStageVerify{"ベリファイ中", "verifying"};
inline constexpr Text kStageLeaveBoot{"ブートモードの解除中", "leaving boot mode"};
inline constexpr Text kStageDone{"終了時", "finishing"};

// Reasons.
inline constexpr Text kReasonNoAnswer{"ロボットから応答がありません", "no answer from the robot"};
inline constexpr Text kReasonWrongAnswer{"ロボットから想定外の応答がありました",
                                         "the robot gave an unexpected answer"};
inline constexpr Text kReasonWriteRefused{"ロボットがブロックを書き込めませんでした",
                                          "the robot could not write the block"};
inline constexpr Text kReasonVerifyMismatch{"フラッシュの内容がファイルと一致しません",
                                            "the flash does not hold what the file holds"};
inline constexpr Text kReasonLinkLost{"ロボットとの接続が切れました",
                                      "the connection to the robot was lost"};
inline constexpr Text kReasonIoError{"システムがエラーを返しました",
                                     "the system reported an error"};
inline constexpr Text kReasonNotFound{"ロボットが見つかりません", "the robot was not found"};
inline constexpr Text kReasonPermission{"アクセスが拒否されました", "permission denied"};
inline constexpr Text kReasonBusy{"ポートを別のプログラムが使っています",
                                  "another program is using the port"};
inline constexpr Text kReasonNotSerial{"シリアルポートではありません", "this is not a serial port"};
inline constexpr Text kReasonKernelFile{"書き込み用プログラムファイルが読み込めません",
                                        "the writing program file cannot be read"};
inline constexpr Text kReasonNoMemory{"メモリが足りません", "out of memory"};
inline constexpr Text kReasonFlashEnd{
    "ロボットのフラッシュは 0x%06x で終わっているようです: イメージがこのロボットには大きすぎます",
    "the robot's flash seems to end at 0x%06x: the image is too big for this robot"};
inline constexpr Text kReasonFlashEndBetween{
    "ロボットのフラッシュは 0x%06x から 0x%06x の間で終わっているようです: "
    "イメージがこのロボットには大きすぎます",
    "the robot's flash seems to end between 0x%06x and 0x%06x: the image is too big for this "
    "robot"};

// The robot's state after an unsuccessful write.
inline constexpr Text kStateUntouched{"ロボットには何もしていません", "The robot was not touched"};
inline constexpr Text kStateBootNotErased{
    "ロボットはブートモードの可能性がありますが、フラッシュは消去されていません",
    "The robot may be in boot mode, but its flash was not erased"};
inline constexpr Text kStateMayBeErased{
    "ロボットはブートモードのままで、消去されている可能性があります",
    "The robot is in boot mode and may be erased"};
inline constexpr Text kStateWrittenInBoot{
    "フラッシュは書き込み・ベリファイ済みですが、ロボットはブートモードのままの可能性があります",
    "The flash was written and verified, but the robot may still be in boot mode"};
inline constexpr Text kStatePartlyWritten{
    "ロボットはブートモードのままで、フラッシュは消去され、0x%06x より前だけが書き込まれています",
    "The robot is in boot mode, its flash erased and written only below 0x%06x"};

// What to do next.
inline constexpr Text kNextWriteAgain{"もう一度書き込んでください。", "write again."};
inline constexpr Text kNextCheckCable{"ケーブルと電源を確かめてから、もう一度書き込んでください。",
                                      "check the cable and the power, then write again."};
inline constexpr Text kNextReconnect{
    "ケーブルをつなぎ直し、電源を確かめてから、もう一度書き込んでください。",
    "plug the cable in again, check the power, then write again."};
inline constexpr Text kNextJoinGroup{
    "グループ %s に入り(sudo usermod -aG %s $USER)、ログインし直してから書き込んでください。",
    "add yourself to group %s (sudo usermod -aG %s $USER), log out and in again, then write."};
inline constexpr Text kNextUdevRule{
    "ロボットのブリッジ用の udev ルール(99-kaviro.rules)を入れ、ロボットをつなぎ直してください。",
    "install the udev rule for the robot's bridge (99-kaviro.rules) and plug the robot in again."};
inline constexpr Text kNextCloseHolder{"%s (PID %ld) を終了してから、もう一度書き込んでください。",
                                       "close %s (PID %ld), then write again."};
inline constexpr Text kNextWaitForWrite{
    "kaviro-cli (PID %ld) がまだこのポートに書き込んでいます。終わるのを待つか、終了させて(kill "
    "%ld)から、もう一度書き込んでください。",
    "kaviro-cli (PID %ld) is still writing to this port: wait for it to end, or end it (kill "
    "%ld), then write again."};
inline constexpr Text kHolderName{"%s (PID %ld)", "%s (PID %ld)"};
inline constexpr Text kAlsoOpen{
    "このポートは %s でも開かれています。ポートを読むプログラムはロボットの応答を横取りします。",
    "The port is also open in %s; a program that reads the port takes the robot's answers."};
inline constexpr Text kOpenElsewhere{
    "このポートは %s で開かれています(どれがポートを押さえているかは分かりませんでした)。",
    "The port is open in %s (which of them holds it could not be told)."};
inline constexpr Text kNextSmallerImage{
    "このロボットのフラッシュに収まるファームウェアを書き込んでください(kaviro-cli image FILE "
    "でどこまで使うかが分かります)。それまでロボットのプログラムは動きません。",
    "write a firmware that fits this robot's flash (kaviro-cli image FILE shows how far it "
    "goes); until then the robot runs no program."};
inline constexpr Text kNextSmallerImageWeb{
    "このロボットのフラッシュに収まるファームウェアを書き込んでください。それまでロボットの"
    "プログラムは動きません。",
    "write a firmware that fits this robot's flash; until then the robot runs no program."};
inline constexpr Text kNextCloseOther{
    "ポートを使っているプログラム(シリアルモニタ、ModemManager "
    "など)を終了してから、もう一度書き込んでください。",
    "close the program that uses the port (a serial monitor, ModemManager, ...), then write "
    "again."};
inline constexpr Text kNextCheckPort{
    "ポート名と、ロボットがつながって電源が入っていることを確かめてください(kaviro-cli ports "
    "でポートを一覧できます)。",
    "check the port name, and that the robot is plugged in and switched on (kaviro-cli ports "
    "lists the ports)."};
inline constexpr Text kNextCheckBridge{
    "ロボットが USB でつながり、電源が入っていることを確かめてください(kaviro-cli ports "
    "でブリッジを一覧できます)。",
    "check that the robot is plugged in by USB and switched on (kaviro-cli ports lists the "
    "bridges)."};
inline constexpr Text kNextGiveSerialPort{
    "ロボットのシリアルポートを指定してください(kaviro-cli ports で一覧できます)。",
    "give the robot's serial port (kaviro-cli ports lists them)."};
inline constexpr Text kNextKernelFiles{
    "書き込み用プログラムファイルはロボットに付属しています。置き場所は kaviro-cli write --help "
    "にあります。",
    "the writing program files come with the robot; kaviro-cli write --help says where they go."};
// The same for the web page, which has no commands to point to.
inline constexpr Text kNextCheckPortWeb{
    "ロボットがつながって電源が入っていることを確かめ、ポートを選び直してください。",
    "check that the robot is plugged in and switched on, then choose its port again."};
inline constexpr Text kNextCheckBridgeWeb{
    "ロボットが USB でつながり、電源が入っていることを確かめ、デバイスを選び直してください。",
    "check that the robot is plugged in by USB and switched on, then choose the device again."};
inline constexpr Text kNextKernelFilesWeb{
    "書き込み用プログラムファイルはロボットに付属しています。このページで選んでください。",
    "the writing program files come with the robot: choose them on this page."};
inline constexpr Text kNotStarted{
    "フラッシュは書き込み・ベリファイ済みですが、プログラムを起動する指示がロボットに届かなかった"
    "可能性があります(%s)。ロボットの電源を入れ直すとプログラムが起動します。",
    "The flash was written and verified, but the command that starts the program may not have "
    "reached the robot (%s): switch the robot off and on again to start it."};
inline constexpr Text kNextPowerCycle{"ロボットの電源を入れ直してください。",
                                      "switch the robot off and on again."};
inline constexpr Text kNextSeeChecklist{"次を確かめてから、もう一度書き込んでください:",
                                        "check these, then write again:"};

// No answer while synchronising.
inline constexpr Text kNoAnswerAttempt{"ロボットから応答がありません(%d/%d回目)",
                                       "no answer from the robot (attempt %d of %d)"};
inline constexpr Text kCheckRightPort{"  - ロボットのポートですか(kaviro-cli ports で一覧できます)",
                                      "  - Is it the robot's port? (kaviro-cli ports lists them)"};
inline constexpr Text kCheckRightBridge{
    "  - ロボットの USB ブリッジはつながっていますか(kaviro-cli ports で一覧できます)",
    "  - Is the robot's USB bridge plugged in? (kaviro-cli ports lists the bridges)"};
inline constexpr Text kCheckRightPortWeb{"  - 選んだポートはロボットのものですか",
                                         "  - Is the port you chose the robot's?"};
inline constexpr Text kCheckRightBridgeWeb{"  - ロボットの USB ブリッジはつながっていますか",
                                           "  - Is the robot's USB bridge plugged in?"};
inline constexpr Text kCheckPowered{"  - ロボットの電源は入っていますか。電池は充電されていますか",
                                    "  - Is the robot switched on, its battery charged?"};
inline constexpr Text kCheckCable{"  - ケーブルは両端までしっかり差さっていますか",
                                  "  - Is the cable plugged in firmly at both ends?"};
inline constexpr Text kCheckOtherProgram{
    "  - 別のプログラム(シリアルモニタ、ModemManager など)がポートを使っていませんか",
    "  - Does another program use the port (a serial monitor, ModemManager)?"};

// Ctrl-C, or a signal: %s is what came (kInterruptCtrlC ...).
inline constexpr Text kAborting{"中止しています(%s): ロボットとの次のやりとりで止まります。",
                                "Aborting (%s): the write stops at its next exchange with the "
                                "robot."};
inline constexpr Text kInterruptCtrlC{"Ctrl-C", "Ctrl-C"};
inline constexpr Text kInterruptCtrlBreak{"Ctrl-Break", "Ctrl-Break"};
inline constexpr Text kInterruptTerm{"SIGTERM", "SIGTERM"};
inline constexpr Text kInterruptHangUp{"SIGHUP", "SIGHUP"};
inline constexpr Text kInterruptConsoleClosed{"コンソールが閉じられました",
                                              "the console was closed"};
inline constexpr Text kAbortingWeb{
    "中止しています: ロボットとの次のやりとりで止まります。",
    "Aborting: the write stops at its next exchange with the robot."};
inline constexpr Text kAbortCameLate{
    "中止の指示は最後の手順の最中に来ました。書き込みは完了しています。",
    "The interrupt came during the last step: the write was completed."};

// Checks before the robot is touched.
inline constexpr Text kTooBig{
    "イメージがフラッシュに収まりません: 0x%06x にデータがありますが、フラッシュは 0x%06x "
    "までです(--flash-size で変えられます)。",
    "The image does not fit the flash: it holds data at 0x%06x, and the flash ends at 0x%06x "
    "(--flash-size changes that)."};
inline constexpr Text kTooBigWeb{
    "イメージがフラッシュに収まりません: 0x%06x にデータがありますが、フラッシュは 0x%06x "
    "までです(フラッシュの大きさの設定で変えられます)。",
    "The image does not fit the flash: it holds data at 0x%06x, and the flash ends at 0x%06x "
    "(the flash size setting changes that)."};
inline constexpr Text kNoData{
    "'%s' には S1、S2、S3 レコードがありません。書き込むものがありません。",
    "'%s' holds no S1, S2 or S3 record: nothing to write."};
inline constexpr Text kLooksIntelHex{
    "Intel HEX 形式のファイルのようです。S レコード形式に変換してから書き込んでください(例: "
    "objcopy -I ihex -O srec '%s' '%s')。",
    "It looks like an Intel HEX file: convert it to S-records first (e.g. objcopy -I ihex -O srec "
    "'%s' '%s')."};
inline constexpr Text kLooksBinary{
    "バイナリファイルのようです。コンパイラが作った S レコード形式の .mot "
    "ファイルを指定してください。",
    "It looks like a binary file: give the .mot file (S-record text) that your compiler made."};
inline constexpr Text kCannotRead{"'%s' が読めません: %s", "cannot read '%s': %s"};
inline constexpr Text kCannotWrite{"'%s' に書き込めません: %s", "cannot write '%s': %s"};
inline constexpr Text kKernelMissing{
    "書き込み用プログラムファイル '%s' が見つかりません。探した場所:",
    "The writing program file '%s' was not found. Looked in:"};
inline constexpr Text kKernelPlace{
    "このファイルはロボットに付属しています。上のどれかのフォルダに置いてください。例: %s",
    "The file comes with the robot: put it into one of these folders, e.g. %s"};
inline constexpr Text kKernelInvalid{
    "書き込み用プログラムファイル '%s' は使えません: 0xF780 から後のデータがないか、64 KiB "
    "を超えています。",
    "The writing program file '%s' cannot be used: it holds no data from 0xF780 on, or more "
    "than 64 KiB of it."};
inline constexpr Text kKernelNotChosen{
    "書き込み用プログラムファイル '%s' がまだ選ばれていません。ロボットに付属しています。"
    "このページで選んでください。",
    "The writing program file '%s' has not been chosen yet: it comes with the robot; choose it "
    "on this page."};
inline constexpr Text kAutoNone{
    "--port auto: USB シリアルデバイスが見つかりません。ロボットをつなぐか、--port PORT "
    "を指定してください(kaviro-cli ports でポートを一覧できます)",
    "--port auto: no USB-serial device found; connect the robot or give --port PORT "
    "(kaviro-cli ports lists the ports)"};
inline constexpr Text kAutoSeveral{
    "--port auto: USB シリアルデバイスが %d 個あります。--port で選んでください:",
    "--port auto: %d USB-serial devices found; choose one with --port:"};
inline constexpr Text kAutoChose{"--port auto: %s", "--port auto: %s"};
inline constexpr Text kUntouched{"ロボットには何もしていません。", "The robot was not touched."};

// kaviro-cli image.
inline constexpr Text kImageEnd{"%s: 終わりのアドレス 0x%06X、データ %lld バイト(レコード %lld 個)",
                                "%s: end address 0x%06X; %lld data bytes in %lld records"};
inline constexpr Text kImageBlocks{"128バイトのブロック %d 個: 書き込み %d 個、空白で省略 %d 個",
                                   "%d blocks of 128 bytes: %d written, %d skipped as blank"};
inline constexpr Text kImageRanges{"書き込むブロックの範囲:", "written blocks:"};
inline constexpr Text kImageRange{"  0x%06X-0x%06X  %d ブロック", "  0x%06X-0x%06X  %d blocks"};
inline constexpr Text kImageMoreRanges{"  ... ほかに %d 個の範囲(%d ブロック) ...",
                                       "  ... %d more ranges (%d blocks) ..."};
inline constexpr Text kImageFits{"フラッシュ(0x%06X バイト)に収まります",
                                 "fits the flash (0x%06X bytes)"};
inline constexpr Text kImageNoBlocks{"  (なし: すべて 0xFF)", "  (none: all bytes are 0xFF)"};

// kaviro-cli check.
inline constexpr Text kCheckPortOpens{"ポート %s: 開けました", "port %s: opens"};
inline constexpr Text kCheckBridgeOpens{"USB HID ブリッジ: 開けました", "USB HID bridge: opens"};
inline constexpr Text kCheckCannotOpen{"ポート %s: 開けません", "port %s: cannot be opened"};
inline constexpr Text kCheckNotFound{"ポート %s: 見つかりません", "port %s: not found"};
inline constexpr Text kCheckBridgeCannotOpen{"USB HID ブリッジ: 開けません",
                                             "USB HID bridge: cannot be opened"};
inline constexpr Text kCheckBridgeNotFound{"USB HID ブリッジ: 見つかりません",
                                           "USB HID bridge: not found"};
inline constexpr Text kCheckAlsoOpen{"  %s (PID %ld) もこのポートを開いています",
                                     "  also open in %s (PID %ld)"};
inline constexpr Text kCheckKernelFound{"書き込み用プログラム: %s (%s バイト)",
                                        "writing program: %s (%s bytes)"};
inline constexpr Text kCheckRobotAnswered{
    "ロボットがブートモードで応答しました(%d回目)"
    "。通常動作に戻しました。フラッシュはそのままです。",
    "the robot answered in boot mode (attempt %d) and was reset to normal operation; its flash "
    "is untouched."};
inline constexpr Text kCheckRobotSilent{
    "ロボットがブートモードで応答しません(%d回)。通常動作に戻しました。フラッシュはそのままです。",
    "the robot did not answer in boot mode (%d attempts); it was reset to normal operation, its "
    "flash untouched."};
inline constexpr Text kCheckRobotWrong{
    "何かが応答しましたが、H8 "
    "のブートROMではありません。通常動作に戻しました。フラッシュはそのままです。",
    "something answered, but not the H8's boot ROM; the robot was reset to normal operation, "
    "its flash untouched."};
inline constexpr Text kCheckRobotLost{
    "ロボットとのやりとりに失敗しました%s。フラッシュはそのままです。",
    "talking to the robot failed%s; its flash is untouched."};
inline constexpr Text kCheckRobotSkipped{
    "ロボットには問い合わせていません: 先に上の問題を直してください。",
    "the robot was not asked: mend the problems above first."};
inline constexpr Text kCheckAllWell{"書き込みの準備ができています。", "Ready to write."};

// The end of a good write.
inline constexpr Text kSummary{
    "%s: "
    "%dバイト(128バイトのブロック%d個)を書き込んでベリファイしました。空白ブロック%d個は省略。%"
    "s秒。",
    "%s: wrote and verified %d bytes (%d blocks of 128 bytes), skipped %d blank blocks, in %s s."};
inline constexpr Text kProgressLine{"%s %d%%", "%s %d%%"};

}  // namespace texts
}  // namespace kaviro::cli
