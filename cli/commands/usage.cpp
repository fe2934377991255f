/*
 * Holds the help texts: the overview and one page each for write, check, ports and image. HelpText
 * picks a page by the command's name, and any other name, "" included, gets the overview. The
 * texts are constant arrays with static storage, so the returned pointer stays valid for the whole
 * run. They are English only and take no language.
 */
#include "commands/usage.h"

namespace kaviro::cli {

namespace {

// The exit statuses described here repeat those in each command's page. A change to what a command
// returns must be made in both places.
constexpr char kOverview[] =
    "usage: kaviro-cli [--lang ja|en] [--json] COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  write FILE (-p PORT... | -p auto | --hid)   write a .mot file into the robot's flash\n"
    "  write FILE --watch [--count N]              write every robot as it is plugged in\n"
    "  check (-p PORT | -p auto | --hid)           check the port, the kernel files and that\n"
    "                                              the robot answers, without erasing anything\n"
    "  ports                                       list the serial ports and USB HID bridges\n"
    "  image FILE [-o OUT]                         show what a write of FILE would do\n"
    "\n"
    "  --lang ja|en   the language of the messages (default: LANGUAGE, LC_ALL,\n"
    "                 LC_MESSAGES, LANG)\n"
    "  --json         one JSON object per line, for scripts\n"
    "  -h, --help     this text; kaviro-cli COMMAND --help shows a command's options\n"
    "  -V, --version  the version\n"
    "\n"
    "Exit status: 0 written and verified (check: the robot answered); 1 the write\n"
    "started and failed, the robot is in boot mode and may be erased (check: no\n"
    "answer); 2 nothing was touched (usage, the file, the kernel files, the port or\n"
    "bridge, an image too big); 130 aborted (Ctrl-C, SIGHUP, SIGTERM).\n";

// The kernel file names, the search order and the 0xF780 default are written out literally here,
// not taken from the constants or functions that the code uses, so they must be kept in step by
// hand.
constexpr char kWrite[] =
    "usage: kaviro-cli write FILE (-p PORT... | -p auto | --hid | --bridge PATH)\n"
    "                        [--kernel-dir DIR] [--flash-size N] [-q | -v] [--json]\n"
    "                        [--trace FILE] [--lang ja|en]\n"
    "       kaviro-cli write FILE --watch [--hid] [--count N] [--log FILE] ...\n"
    "\n"
    "Writes the S-record firmware FILE into the robot's flash and verifies it.\n"
    "\n"
    "  -p, --port PORT   the robot's serial port: a device path such as /dev/ttyUSB0\n"
    "                    (on Windows a COM number: 5 or COM5). Give it several times\n"
    "                    to write to several robots at once.\n"
    "  -p, --port auto   the one USB-serial device there is (see kaviro-cli ports);\n"
    "                    stops when there is none or more than one\n"
    "      --hid         use the robot's USB HID bridge instead\n"
    "      --bridge PATH the USB HID bridge at PATH (kaviro-cli ports lists them),\n"
    "                    when more than one is plugged in\n"
    "      --watch       a class set: wait for robots, and write each one as it is\n"
    "                    plugged in (USB-serial devices, as --port auto takes them;\n"
    "                    with --hid the bridges). A robot left plugged in is not\n"
    "                    written again; unplug it and plug it back in for that.\n"
    "                    Ctrl-C ends the watch\n"
    "      --count N     with --watch: end once N robots were written\n"
    "      --log FILE    with --watch: append a line per robot to FILE (time, port,\n"
    "                    serial number, result, seconds, SHA-256 of FILE)\n"
    "      --trace FILE  record every byte sent to and received from the robot, with\n"
    "                    the time and the line's speed, in FILE (for a bug report)\n"
    "      --kernel-dir DIR\n"
    "                    where the kernel files write_19200_20100922.bin (serial) and\n"
    "                    write_20100628.bin (HID) lie; they come with the robot.\n"
    "                    Otherwise looked for in $KAVIRO_KERNEL_DIR, beside this\n"
    "                    program, in $XDG_DATA_HOME/kaviro (~/.local/share/kaviro),\n"
    "                    /usr/local/share/kaviro and /usr/share/kaviro (Windows:\n"
    "                    %LOCALAPPDATA%\\Kaviro), in this order\n"
    "      --flash-size N\n"
    "                    the robot's flash in bytes (decimal, or hex after 0x); an\n"
    "                    image with data at or beyond it is refused before the robot\n"
    "                    is touched. Default 0xF780, where the writing program goes\n"
    "      --ignore-checksums\n"
    "                    accept records whose checksum is wrong (a file is\n"
    "                    otherwise refused for it); any other damage still stops\n"
    "  -q, --quiet       print errors and the final line only\n"
    "  -v, --verbose     print every status line\n"
    "      --json        one JSON object per line for every step, for scripts\n"
    "      --lang ja|en  the language of the messages; default: the user's locale\n"
    "  -h, --help        this text\n"
    "\n"
    "On a terminal a progress line shows the step, the bytes done and the time\n"
    "left; otherwise a line for each stage and for each tenth of a long one. A\n"
    "good write ends with a summary; a failure with the robot's message and a\n"
    "line that says the stage, the reason, the robot's state and what to do.\n"
    "Exit status: 0 written and verified; 1 the write started and failed (the\n"
    "robot is in boot mode and may be erased: write again); 2 nothing was touched\n"
    "(usage, FILE unreadable or too big, kernel files missing, the port or bridge\n"
    "cannot be opened); 130 aborted (Ctrl-C, SIGHUP or SIGTERM: the write stops at\n"
    "its next exchange with the robot). With --watch: 0 every robot tried was\n"
    "written, 1 one was not, 130 after Ctrl-C.\n";

// This describes the probe path that check runs. If the probe ever erased or wrote anything, the
// "never sent" promise here would become false.
constexpr char kCheck[] =
    "usage: kaviro-cli check (-p PORT | -p auto | --hid) [--kernel-dir DIR] [--json]\n"
    "                        [--lang ja|en]\n"
    "\n"
    "Checks what a write needs, without erasing anything: the port or bridge opens\n"
    "(or says why not: who holds it, which permission is missing), the kernel file\n"
    "for the link is found (its path and size), and the robot answers in boot mode.\n"
    "For the last the robot is reset into boot mode, synchronised with and reset\n"
    "back into normal operation; the erase command is never sent, so the flash\n"
    "keeps the program it has.\n"
    "\n"
    "  -p, --port PORT   the robot's serial port, or auto (as for write)\n"
    "      --hid         the robot's USB HID bridge\n"
    "      --kernel-dir DIR\n"
    "                    where the kernel files lie (as for write)\n"
    "      --json        one JSON object per line, for scripts\n"
    "      --lang ja|en  the language of the messages\n"
    "  -h, --help        this text\n"
    "\n"
    "Exit status: 0 all is well; 1 the robot does not answer; 2 the port, the\n"
    "bridge or the kernel files cannot be used; 130 aborted.\n";

// The vendor and product numbers are literals here, while the ports command prints ROBOT_VENDOR_ID
// and ROBOT_PRODUCT_ID, so the two must agree.
constexpr char kPorts[] =
    "usage: kaviro-cli ports [--json]\n"
    "\n"
    "Lists what a write could use: the serial ports with what the system knows\n"
    "of them (driver, USB vendor:product, serial number, product name), marking\n"
    "the USB-serial devices that --port auto chooses among, and the robot's USB\n"
    "HID bridges (vendor 1962, product 2010) for --hid; then where the kernel\n"
    "files were found.\n"
    "\n"
    "      --json   one JSON object per line: {\"kind\":\"serial\",...}, {\"kind\":\"hid\",...}\n"
    "               and {\"kind\":\"kernel\",...}\n"
    "  -h, --help   this text\n";

// The exit statuses match ImageCommand. It returns 0 when plan.firstBeyond is negative and 1
// otherwise. It returns kExitUntouched for a file with no data, or for a file or OUT that cannot
// be read or written.
constexpr char kImage[] =
    "usage: kaviro-cli image FILE [--flash-size N] [--json] [-o OUT]\n"
    "\n"
    "Shows what a write of the S-record file FILE would do: the ranges of the\n"
    "128-byte blocks it writes, the blocks written and skipped as blank, the data\n"
    "bytes in the records, the end address, and whether the image fits the flash.\n"
    "\n"
    "      --flash-size N  the robot's flash in bytes (default 0xF780, as for write)\n"
    "      --ignore-checksums\n"
    "                      accept records whose checksum is wrong, as for write\n"
    "      --json          the same as one JSON object\n"
    "  -o OUT              also write the image's bytes to OUT (gaps as 0xFF)\n"
    "  -h, --help          this text\n"
    "\n"
    "Exit status: 0 the image fits; 1 it does not; 2 FILE holds no data record, or\n"
    "FILE or OUT cannot be used.\n";

}  // namespace

// The match is exact and case-sensitive, so "Write" or "w" falls through to the overview.
const char* HelpText(const std::string& command) {
  if (command == "write") return kWrite;
  if (command == "check") return kCheck;
  if (command == "ports") return kPorts;
  if (command == "image") return kImage;
  return kOverview;
}

}  // namespace kaviro::cli
