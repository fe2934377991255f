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
// Explain composes this from the stage phrase, the at-address part, the state phrase and the next
// step. The at-address part is an empty Message when the address is below zero. Example: "Aborted
// while writing at 0x001000. The robot is in boot mode and may be erased: write again."
inline constexpr Text kAbortLine{"%s%sで中止しました。%s: %s", "Aborted while %s%s. %s: %s"};
// Explain says this only for an address of zero or more, passed as unsigned. The English brings
// its own leading " at ", and the Japanese puts the address in parentheses, so the stage phrase
// needs no separator.
inline constexpr Text kAtAddress{"(0x%06x)", " at 0x%06x"};
// Filled either by Compose with LinkWords or by Say with one status string. The English leading
// space sets it right after the reason phrase.
inline constexpr Text kSystemWords{"(%s)", " (%s)"};

// Stages, as a failure line names them.
inline constexpr Text kStageStart{"開始前", "starting"};
// Stage phrases are gerunds in English because kAbortLine puts them after "Aborted while" and
// kFailureLine at the line's start.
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
// A failure line reaches this only when the finished text set the stage but facts.finished is
// false. A finished write returns from Explain before any stage phrase is used.
inline constexpr Text kStageDone{"終了時", "finishing"};

// Reasons.
inline constexpr Text kReasonNoAnswer{"ロボットから応答がありません", "no answer from the robot"};
// Used for kWrongAnswer, which ReasonOf also returns for any failure that no earlier test matched.
inline constexpr Text kReasonWrongAnswer{"ロボットから想定外の応答がありました",
                                         "the robot gave an unexpected answer"};
// A padded write's refusal that ReasonOf did not take as the flash's end: the limit was not
// raised, no lower block was accepted, or the refused block is not above the one before.
inline constexpr Text kReasonWriteRefused{"ロボットがブロックを書き込めませんでした",
                                          "the robot could not write the block"};
inline constexpr Text kReasonVerifyMismatch{"フラッシュの内容がファイルと一致しません",
                                            "the flash does not hold what the file holds"};
// This phrase and the next five belong to rows with systemWords set, so the link's description
// follows in parentheses whenever it is not empty.
inline constexpr Text kReasonLinkLost{"ロボットとの接続が切れました",
                                      "the connection to the robot was lost"};
inline constexpr Text kReasonIoError{"システムがエラーを返しました",
                                     "the system reported an error"};
inline constexpr Text kReasonNotFound{"ロボットが見つかりません", "the robot was not found"};
inline constexpr Text kReasonPermission{"アクセスが拒否されました", "permission denied"};
inline constexpr Text kReasonBusy{"ポートを別のプログラムが使っています",
                                  "another program is using the port"};
inline constexpr Text kReasonNotSerial{"シリアルポートではありません", "this is not a serial port"};
// Chosen when the write's failure message is kKernelUnreadable.
inline constexpr Text kReasonKernelFile{"書き込み用プログラムファイルが読み込めません",
                                        "the writing program file cannot be read"};
inline constexpr Text kReasonNoMemory{"メモリが足りません", "out of memory"};
// FlashEndPhrase picks this when blockBefore + BLOCK_SIZE equals the refused address, that is,
// when the refused block comes right after the last accepted one.
inline constexpr Text kReasonFlashEnd{
    "ロボットのフラッシュは 0x%06x で終わっているようです: イメージがこのロボットには大きすぎます",
    "the robot's flash seems to end at 0x%06x: the image is too big for this robot"};
// Used when blank blocks were skipped below the refused one. The first place is the end of the
// last accepted block (blockBefore + BLOCK_SIZE), and the second is the refused address.
inline constexpr Text kReasonFlashEndBetween{
    "ロボットのフラッシュは 0x%06x から 0x%06x の間で終わっているようです: "
    "イメージがこのロボットには大きすぎます",
    "the robot's flash seems to end between 0x%06x and 0x%06x: the image is too big for this "
    "robot"};

// The robot's state after an unsuccessful write.
inline constexpr Text kStateUntouched{"ロボットには何もしていません", "The robot was not touched"};
// StateAt gives this for boot-reset and sync. StateOf also gives it for the erase stage when the
// erase request was never sent.
inline constexpr Text kStateBootNotErased{
    "ロボットはブートモードの可能性がありますが、フラッシュは消去されていません",
    "The robot may be in boot mode, but its flash was not erased"};
// stages.cpp also gives this phrase for kWritten, a state that never reaches a failure line.
inline constexpr Text kStateMayBeErased{
    "ロボットはブートモードのままで、消去されている可能性があります",
    "The robot is in boot mode and may be erased"};
// When the robot is in this state, Explain replaces the reason's next step with kNextPowerCycle.
inline constexpr Text kStateWrittenInBoot{
    "フラッシュは書き込み・ベリファイ済みですが、ロボットはブートモードのままの可能性があります",
    "The flash was written and verified, but the robot may still be in boot mode"};
// Stands in for the state phrase only for kFlashEnd. Its place is WrittenBelow, the end of the
// last accepted block.
inline constexpr Text kStatePartlyWritten{
    "ロボットはブートモードのままで、フラッシュは消去され、0x%06x より前だけが書き込まれています",
    "The robot is in boot mode, its flash erased and written only below 0x%06x"};

// What to do next.
inline constexpr Text kNextWriteAgain{"もう一度書き込んでください。", "write again."};
// The next step for wrong-answer, io-error, and no-answer outside the sync stage.
inline constexpr Text kNextCheckCable{"ケーブルと電源を確かめてから、もう一度書き込んでください。",
                                      "check the cable and the power, then write again."};
inline constexpr Text kNextReconnect{
    "ケーブルをつなぎ直し、電源を確かめてから、もう一度書き込んでください。",
    "plug the cable in again, check the power, then write again."};
// The group fills both places, so Say gets it twice. It is the port's group from DeviceGroup, or
// "dialout" when DeviceGroup has no value.
inline constexpr Text kNextJoinGroup{
    "グループ %s に入り(sudo usermod -aG %s $USER)、ログインし直してから書き込んでください。",
    "add yourself to group %s (sudo usermod -aG %s $USER), log out and in again, then write."};
// Chosen when DeviceGroup returns an empty string rather than no value.
inline constexpr Text kNextNoGroup{
    "このポートを読み書きできるグループがないので、グループに入っても開けません。sudo "
    "を付けて書き込むか、ポートをあなたのグループに渡す udev ルールを入れてください"
    "(README.Linux 参照)。",
    "no group may read and write this port, so joining one would not help: write with sudo, "
    "or install a udev rule that gives the port to a group you are in (see README.Linux)."};
// Every HID permission failure gets this, and no group is looked up for it.
inline constexpr Text kNextUdevRule{
    "ロボットのブリッジ用の udev ルール(99-kaviro.rules)を入れ、ロボットをつなぎ直してください。",
    "install the udev rule for the robot's bridge (99-kaviro.rules) and plug the robot in again."};
// Named for the first holder that holds the lock and is not called kaviro-cli.
inline constexpr Text kNextCloseHolder{"%s (PID %ld) を終了してから、もう一度書き込んでください。",
                                       "close %s (PID %ld), then write again."};
// The PID fills both places, so NextAfterBusy passes holder.pid twice.
inline constexpr Text kNextWaitForWrite{
    "kaviro-cli (PID %ld) がまだこのポートに書き込んでいます。終わるのを待つか、終了させて(kill "
    "%ld)から、もう一度書き込んでください。",
    "kaviro-cli (PID %ld) is still writing to this port: wait for it to end, or end it (kill "
    "%ld), then write again."};
// One entry of the comma-separated list that OthersWithThePortOpen builds from holders without the
// lock.
inline constexpr Text kHolderName{"%s (PID %ld)", "%s (PID %ld)"};
// The note when some holder held the lock: the holders named here are the ones without it.
inline constexpr Text kAlsoOpen{
    "このポートは %s でも開かれています。ポートを読むプログラムはロボットの応答を横取りします。",
    "The port is also open in %s; a program that reads the port takes the robot's answers."};
// The note when no holder was seen holding the lock, so the whole list is named.
inline constexpr Text kOpenElsewhere{
    "このポートは %s で開かれています(どれがポートを押さえているかは分かりませんでした)。",
    "The port is open in %s (which of them holds it could not be told)."};
// The command-line next step for flash-end. The web page gets the version without the command.
inline constexpr Text kNextSmallerImage{
    "このロボットのフラッシュに収まるファームウェアを書き込んでください(kaviro-cli image FILE "
    "でどこまで使うかが分かります)。それまでロボットのプログラムは動きません。",
    "write a firmware that fits this robot's flash (kaviro-cli image FILE shows how far it "
    "goes); until then the robot runs no program."};
inline constexpr Text kNextSmallerImageWeb{
    "このロボットのフラッシュに収まるファームウェアを書き込んでください。それまでロボットの"
    "プログラムは動きません。",
    "write a firmware that fits this robot's flash; until then the robot runs no program."};
// The busy-port step when no holder with the lock is known.
inline constexpr Text kNextCloseOther{
    "ポートを使っているプログラム(シリアルモニタ、ModemManager "
    "など)を終了してから、もう一度書き込んでください。",
    "close the program that uses the port (a serial monitor, ModemManager, ...), then write "
    "again."};
// The not-found step for a serial port. kNextCheckBridge is the one for HID.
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
// The command-line step for not-a-serial-port. The web page gets kNextChoosePortWeb.
inline constexpr Text kNextGiveSerialPort{
    "ロボットのシリアルポートを指定してください(kaviro-cli ports で一覧できます)。",
    "give the robot's serial port (kaviro-cli ports lists them)."};
// The command-line step for kernel-file-missing.
inline constexpr Text kNextKernelFiles{
    "書き込み用プログラムファイルはロボットに付属しています。置き場所は kaviro-cli write --help "
    "にあります。",
    "the writing program files come with the robot; kaviro-cli write --help says where they go."};
// The same for the web page, which has no commands to point to.
inline constexpr Text kNextCheckPortWeb{
    "ロボットがつながって電源が入っていることを確かめ、ポートを選び直してください。",
    "check that the robot is plugged in and switched on, then choose its port again."};
// The web counterpart of kNextGiveSerialPort.
inline constexpr Text kNextChoosePortWeb{"ロボットのポートを一覧から選び直してください。",
                                         "choose the robot's port in the list again."};
inline constexpr Text kNextCheckBridgeWeb{
    "ロボットが USB でつながり、電源が入っていることを確かめ、デバイスを選び直してください。",
    "check that the robot is plugged in by USB and switched on, then choose the device again."};
// The web counterpart of kNextKernelFiles.
inline constexpr Text kNextKernelFilesWeb{
    "書き込み用プログラムファイルはロボットに付属しています。このページで選んでください。",
    "the writing program files come with the robot: choose them on this page."};
// The note on a finished write whose leaveBootFailed is set. Its place holds LinkWords, and it
// replaces kAbortCameLate when both apply.
inline constexpr Text kNotStarted{
    "フラッシュは書き込み・ベリファイ済みですが、プログラムを起動する指示がロボットに届かなかった"
    "可能性があります(%s)。ロボットの電源を入れ直すとプログラムが起動します。",
    "The flash was written and verified, but the command that starts the program may not have "
    "reached the robot (%s): switch the robot off and on again to start it."};
// Used whenever the robot's state is kWrittenInBoot, whatever the reason. It is also the same
// advice kNotStarted ends with.
inline constexpr Text kNextPowerCycle{"ロボットの電源を入れ直してください。",
                                      "switch the robot off and on again."};
// Ends with a colon because, for no-answer in the sync stage, Explain adds the checklist lines
// below it.
inline constexpr Text kNextSeeChecklist{"次を確かめてから、もう一度書き込んでください:",
                                        "check these, then write again:"};

// No answer while synchronising.
inline constexpr Text kNoAnswerAttempt{"ロボットから応答がありません(%d/%d回目)",
                                       "no answer from the robot (attempt %d of %d)"};
// Checklist lines carry their own "  - " indent. The first line is one of four right-device texts,
// chosen by hid and audience, followed by power and cable.
inline constexpr Text kCheckRightPort{"  - ロボットのポートですか(kaviro-cli ports で一覧できます)",
                                      "  - Is it the robot's port? (kaviro-cli ports lists them)"};
inline constexpr Text kCheckRightBridge{
    "  - ロボットの USB ブリッジはつながっていますか(kaviro-cli ports で一覧できます)",
    "  - Is the robot's USB bridge plugged in? (kaviro-cli ports lists the bridges)"};
// The web counterpart of kCheckRightPort.
inline constexpr Text kCheckRightPortWeb{"  - 選んだポートはロボットのものですか",
                                         "  - Is the port you chose the robot's?"};
// The web counterpart of kCheckRightBridge, the same question without the command.
inline constexpr Text kCheckRightBridgeWeb{"  - ロボットの USB ブリッジはつながっていますか",
                                           "  - Is the robot's USB bridge plugged in?"};
inline constexpr Text kCheckPowered{"  - ロボットの電源は入っていますか。電池は充電されていますか",
                                    "  - Is the robot switched on, its battery charged?"};
inline constexpr Text kCheckCable{"  - ケーブルは両端までしっかり差さっていますか",
                                  "  - Is the cable plugged in firmly at both ends?"};
// Checklist adds this one only for a serial write, not for HID.
inline constexpr Text kCheckOtherProgram{
    "  - 別のプログラム(シリアルモニタ、ModemManager など)がポートを使っていませんか",
    "  - Does another program use the port (a serial monitor, ModemManager)?"};

// Ctrl-C, or a signal: %s is what came (kInterruptCtrlC ...).
inline constexpr Text kAborting{"中止しています(%s): ロボットとの次のやりとりで止まります。",
                                "Aborting (%s): the write stops at its next exchange with the "
                                "robot."};
// The same in both languages; it fills the parentheses of kAborting.
inline constexpr Text kInterruptCtrlC{"Ctrl-C", "Ctrl-C"};
inline constexpr Text kInterruptCtrlBreak{"Ctrl-Break", "Ctrl-Break"};
inline constexpr Text kInterruptTerm{"SIGTERM", "SIGTERM"};
inline constexpr Text kInterruptHangUp{"SIGHUP", "SIGHUP"};
// The only interrupt name that is a phrase and not a key or a signal.
inline constexpr Text kInterruptConsoleClosed{"コンソールが閉じられました",
                                              "the console was closed"};
// The web page's abort notice names no interrupt. AbortingText returns it for that audience,
// whatever came.
inline constexpr Text kAbortingWeb{
    "中止しています: ロボットとの次のやりとりで止まります。",
    "Aborting: the write stops at its next exchange with the robot."};
// The note when an abort was requested but the write had already finished: the write counts as
// written.
inline constexpr Text kAbortCameLate{
    "中止の指示は最後の手順の最中に来ました。書き込みは完了しています。",
    "The interrupt came during the last step: the write was completed."};

// Checks before the robot is touched.
// The image beyond a flash size the user gave (the limit keeps a robot whose
// flash ends there from being erased and then left half-written) ...
inline constexpr Text kTooBig{
    "イメージがフラッシュに収まりません: 0x%06x にデータがありますが、フラッシュは 0x%06x "
    "までです。この確認は、ロボットを消去してからフラッシュの終わりで書き込みが止まるのを防ぎます。"
    "--flash-size を上げるのは、フラッシュがもっと大きいロボットのときだけにしてください。",
    "The image does not fit the flash: it holds data at 0x%06x, and the flash ends at 0x%06x. "
    "The check keeps a write from erasing the robot and then stopping at its flash's end; raise "
    "--flash-size only for a robot whose flash is larger."};
// The web version of kTooBig. It names the page's flash size setting instead of --flash-size.
inline constexpr Text kTooBigWeb{
    "イメージがフラッシュに収まりません: 0x%06x にデータがありますが、フラッシュは 0x%06x "
    "までです。この確認は、ロボットを消去してからフラッシュの終わりで書き込みが止まるのを防ぎます。"
    "フラッシュの大きさの設定を上げるのは、フラッシュがもっと大きいロボットのときだけにしてください"
    "。",
    "The image does not fit the flash: it holds data at 0x%06x, and the flash ends at 0x%06x. "
    "The check keeps a write from erasing the robot and then stopping at its flash's end; raise "
    "the flash size setting only for a robot whose flash is larger."};
// ... and beyond the default, where the H8's RAM begins: no robot's flash
// reaches there, so no setting helps.
inline constexpr Text kTooBigForAnyRobot{
    "イメージがフラッシュに収まりません: 0x%06x にデータがありますが、0x%06x から上は H8 の RAM "
    "(書き込み用プログラムが動く場所)で、どのロボットのフラッシュもそこまでありません。"
    "プログラムが大きすぎるか、別のアドレス向けにリンクされています。",
    "The image does not fit the flash: it holds data at 0x%06x, and from 0x%06x on is the H8's "
    "RAM, where the writing program runs: no robot's flash reaches there. The program is too "
    "big, or linked for other addresses."};
// Its %s is the file name, inside quotes.
inline constexpr Text kNoData{
    "'%s' には S1、S2、S3 レコードがありません。書き込むものがありません。",
    "'%s' holds no S1, S2 or S3 record: nothing to write."};
// Two quoted %s places that go into the example objcopy command.
inline constexpr Text kLooksIntelHex{
    "Intel HEX 形式のファイルのようです。S レコード形式に変換してから書き込んでください(例: "
    "objcopy -I ihex -O srec '%s' '%s')。",
    "It looks like an Intel HEX file: convert it to S-records first (e.g. objcopy -I ihex -O srec "
    "'%s' '%s')."};
inline constexpr Text kLooksBinary{
    "バイナリファイルのようです。コンパイラが作った S レコード形式の .mot "
    "ファイルを指定してください。",
    "It looks like a binary file: give the .mot file (S-record text) that your compiler made."};
// A damaged .mot file: "'<file>' is damaged: <what, where>." and why that stops.
inline constexpr Text kDamaged{"'%s' は壊れています: %s。", "'%s' is damaged: %s."};
// Each detail from here to kDamagedUnreadable fills the second %s of kDamaged. Compose fills only
// %s places, so their %lld, %d and %c places are not filled by Compose.
inline constexpr Text kDamagedNotARecord{"%lld 行目が S レコードではありません",
                                         "line %lld is not an S-record"};
inline constexpr Text kDamagedType{"%lld 行目のレコード種別 'S%c' はありません",
                                   "line %lld has a record type 'S%c' that does not exist"};
inline constexpr Text kDamagedNotHex{"%lld 行目の %d 文字目 '%s' は 16 進数の数字ではありません",
                                     "line %lld, column %d: '%s' is not a hexadecimal digit"};
inline constexpr Text kDamagedCutShort{
    "%lld 行目のレコードの途中でファイルが終わっています(ファイルが途中で切れています)",
    "the file ends in the middle of the record on line %lld (it was cut off)"};
// In S-records each byte is two hex digits. For example, a count of 19 bytes should be followed by
// 38 digits.
inline constexpr Text kDamagedCount{
    "%lld 行目のレコード長は %d バイトですが、行には %d 桁あります(%d 桁のはず)",
    "line %lld: its count says %d bytes, but the line holds %d digits after the count (it "
    "should hold %d)"};
// The minimum is the address length plus one checksum byte: 3 for S1, 4 for S2 and 5 for S3.
inline constexpr Text kDamagedCountTooSmall{
    "%lld 行目のレコード長 %d は小さすぎます(アドレスとチェックサムで最低 %d)",
    "line %lld: its count %d is too small for the address and checksum (at least %d)"};
// Both checksums are printed as two uppercase hex digits.
inline constexpr Text kDamagedChecksum{
    "%lld 行目のチェックサムは 0x%02X ですが、レコードの内容からは 0x%02X になります",
    "line %lld: its checksum is 0x%02X, but the record's bytes give 0x%02X"};
inline constexpr Text kDamagedNoEnd{
    "終わりのレコード(S7、S8、S9)がありません。最後のレコードは %lld 行目で、ファイルが途中で"
    "切れているようです",
    "no end record (S7, S8 or S9): the last record is on line %lld, so the file seems to be cut "
    "off"};
// The count record (S5 or S6) gives the number of data records before it. A mismatch with no end
// record points to a missing part.
inline constexpr Text kDamagedCountRecord{
    "終わりのレコード(S7、S8、S9)がなく、%lld 行目のカウントレコードはデータレコード %d "
    "個と言っていますが、その前のデータレコードは %d 個です。ファイルの一部が欠けているようです",
    "no end record (S7, S8 or S9), and the count record on line %lld says %d data records where "
    "%d came before it, so part of the file seems to be missing"};
// The first place is the later record's line, and the second is the end record's line.
inline constexpr Text kDamagedAfterEnd{
    "%lld 行目に、終わりのレコード(%lld 行目)より後のレコードがあります",
    "line %lld holds a record after the end record on line %lld"};
inline constexpr Text kDamagedUnreadable{"ファイルをもう一度読めませんでした",
                                         "the file could not be read again"};
// Shown after a kDamaged line to say why damage stops the write.
inline constexpr Text kDamagedWhy{
    "壊れたファイルを書き込むと、作ったものと違うプログラムがフラッシュに入ります。.mot "
    "ファイルをもう一度作る(ビルドし直す、コピーし直す)か、作ったツールで確かめてから書き込んで"
    "ください。",
    "Writing a damaged file would put a program into the flash that was never built: make the "
    ".mot file again (build or copy it again), or check it with the tool that made it, then "
    "write it."};
// Damage other than checksums still stops the write, as the text itself says.
inline constexpr Text kDamagedChecksumOption{
    "チェックサムを正しく付けないツールで作ったファイルなら、--ignore-checksums "
    "で書き込めます(チェックサム以外の誤りはそのまま止まります)。",
    "If the tool that made the file writes no correct checksums, --ignore-checksums writes it "
    "(any other damage still stops)."};
// The first %s is the file name and the second is the cause.
inline constexpr Text kCannotRead{"'%s' が読めません: %s", "cannot read '%s': %s"};
inline constexpr Text kCannotWrite{"'%s' に書き込めません: %s", "cannot write '%s': %s"};
// Ends with a colon because the folders searched are listed below it.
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
// The web page's text for a kernel file not yet chosen.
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
// Ends with a colon; the devices to choose from follow.
inline constexpr Text kAutoSeveral{
    "--port auto: USB シリアルデバイスが %d 個あります。--port で選んでください:",
    "--port auto: %d USB-serial devices found; choose one with --port:"};
// The same in both languages, so only the chosen device differs.
inline constexpr Text kAutoChose{"--port auto: %s", "--port auto: %s"};
// A full sentence ending in a period, unlike kStateUntouched, which a failure line follows with ":
// next step".
inline constexpr Text kUntouched{"ロボットには何もしていません。", "The robot was not touched."};

// kaviro-cli image.
inline constexpr Text kImageEnd{"%s: 終了アドレス 0x%06X、データ %lld バイト(レコード %lld 個)",
                                "%s: end address 0x%06X; %lld data bytes in %lld records"};
// Its three counts are the blocks in all, the ones written and the ones skipped as blank.
inline constexpr Text kImageBlocks{"128バイトのブロック %d 個: 書き込み %d 個、空白で省略 %d 個",
                                   "%d blocks of 128 bytes: %d written, %d skipped as blank"};
inline constexpr Text kImageRanges{"書き込むブロックの範囲:", "written blocks:"};
// Hex here is uppercase, unlike the failure lines' lowercase %06x.
inline constexpr Text kImageRange{"  0x%06X-0x%06X  %d ブロック", "  0x%06X-0x%06X  %d blocks"};
// Shown in place of the range lines that are not listed, with their count and their blocks.
inline constexpr Text kImageMoreRanges{"  ... ほかに %d 個の範囲(%d ブロック) ...",
                                       "  ... %d more ranges (%d blocks) ..."};
inline constexpr Text kImageFits{"フラッシュ(0x%06X バイト)に収まります",
                                 "fits the flash (0x%06X bytes)"};
// The range list when no block needs writing, because every byte is 0xFF.
inline constexpr Text kImageNoBlocks{"  (なし: すべて 0xFF)", "  (none: all bytes are 0xFF)"};

// kaviro-cli check.
inline constexpr Text kCheckPortOpens{"ポート %s: 開けました", "port %s: opens"};
inline constexpr Text kCheckBridgeOpens{"USB HID ブリッジ: 開けました", "USB HID bridge: opens"};
inline constexpr Text kCheckCannotOpen{"ポート %s: 開けません", "port %s: cannot be opened"};
inline constexpr Text kCheckNotFound{"ポート %s: 見つかりません", "port %s: not found"};
inline constexpr Text kCheckBridgeCannotOpen{"USB HID ブリッジ: 開けません",
                                             "USB HID bridge: cannot be opened"};
// This and kCheckBridgeCannotOpen are the HID counterparts of the port-named check results.
inline constexpr Text kCheckBridgeNotFound{"USB HID ブリッジ: 見つかりません",
                                           "USB HID bridge: not found"};
// kaviro-cli ports.
inline constexpr Text kPortsSerial{
    "シリアルポート(--port PORT。* は USB シリアルで、--port auto が選ぶ候補):",
    "serial ports (--port PORT; * = USB-serial, what --port auto chooses among):"};
// Two places of four lowercase hex digits each, separated by a colon.
inline constexpr Text kPortsBridges{"USB HID ブリッジ %04x:%04x(--hid):",
                                    "USB HID bridges %04x:%04x (--hid):"};
inline constexpr Text kPortsNone{"  なし", "  none"};
inline constexpr Text kPortsKernels{"書き込み用プログラムファイル(ロボットに付属しています):",
                                    "kernel files (they come with the robot):"};
inline constexpr Text kPortsKernelMissing{"  %s: 見つかりません", "  %s: not found"};
// The order given here is the order in which the folders are searched.
inline constexpr Text kPortsFolders{"探す場所(この順に探します):",
                                    "looked for in these folders, in this order:"};
// The check's verdict in front of each finding, as wide as each other.
inline constexpr Text kCheckOk{"正常  ", "ok    "};
// "ok    " and "FAIL  " are six characters each, and the Japanese verdicts are two wide characters
// plus two spaces, so the findings after them line up.
inline constexpr Text kCheckFail{"問題  ", "FAIL  "};
// Ends with a colon; kCheckAlsoOpen lines, one for each other program, follow.
inline constexpr Text kCheckShared{
    "ポート %s: 開けますが、ほかのプログラムも開いています。書き込みはそのプログラムと回線を"
    "共有することになります:",
    "port %s: opens, but other programs have it open too, so a write would share the line "
    "with them:"};
// Indented by two spaces to sit under kCheckShared.
inline constexpr Text kCheckAlsoOpen{"  %s (PID %ld) もこのポートを開いています",
                                     "  also open in %s (PID %ld)"};
inline constexpr Text kCheckCloseShared{
    "  ロボットにはまだ何もしていません。そのプログラムを終了してから、もう一度確かめてください。",
    "  The robot was not asked yet: close those programs, then check again."};
// The places are the program's name, its PID and the port.
inline constexpr Text kWarnAlsoOpen{
    "注意: %s (PID %ld) も %s を開いています。書き込みは回線を共有するので、そのプログラムの"
    "送受信で失敗することがあります(ロボットにはまだ何もしていません)。できれば先に終了して"
    "ください。",
    "warning: %s (PID %ld) also has %s open: the write shares the line with it, and what it "
    "sends or reads can spoil the write (the robot is not touched yet). Close it first if you "
    "can."};
// The size is a %s, so it arrives as a string already formatted.
inline constexpr Text kCheckKernelFound{"書き込み用プログラム: %s (%s バイト)",
                                        "writing program: %s (%s bytes)"};
// The attempt that answered fills %d.
inline constexpr Text kCheckRobotAnswered{
    "ロボットがブートモードで応答しました(%d回目)"
    "。通常動作に戻しました。フラッシュはそのままです。",
    "the robot answered in boot mode (attempt %d) and was reset to normal operation; its flash "
    "is untouched."};
// Here %d is the number of attempts made.
inline constexpr Text kCheckRobotSilent{
    "ロボットがブートモードで応答しません(%d回)。通常動作に戻しました。フラッシュはそのままです。",
    "the robot did not answer in boot mode (%d attempts); it was reset to normal operation, its "
    "flash untouched."};
inline constexpr Text kCheckRobotWrong{
    "何かが応答しましたが、H8 "
    "のブートROMではありません。通常動作に戻しました。フラッシュはそのままです。",
    "something answered, but not the H8's boot ROM; the robot was reset to normal operation, "
    "its flash untouched."};
// Its %s follows "failed" with no space, so the filler must bring its own leading space or
// parentheses, as kSystemWords does in English.
inline constexpr Text kCheckRobotLost{
    "ロボットとのやりとりに失敗しました%s。フラッシュはそのままです。",
    "talking to the robot failed%s; its flash is untouched."};
// Shown when earlier findings failed, instead of asking the robot.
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
// %% stands for one percent sign when the text is formatted. Compose's Fill would copy both signs,
// since it replaces only %s.
inline constexpr Text kProgressLine{"%s %d%%", "%s %d%%"};

}  // namespace texts
}  // namespace kaviro::cli
