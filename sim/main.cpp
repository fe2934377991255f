// kaviro-sim: the virtual robot as a program.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/hid_server.h"
#include "sim/robot.h"
#include "sim/serial_server.h"

namespace {

using kaviro::sim::ServerOptions;

// Printed on stdout, with status 0, only when the first argument is help, -h or --help. The option
// and fault names listed here must match what Serve and ParseFaultOption accept, since nothing
// ties the text to the parser.
constexpr char kUsage[] =
    "Usage:\n"
    "  kaviro-sim serial [OPTION]...   serve the virtual robot on a pseudo-terminal\n"
    "  kaviro-sim uhid [OPTION]...     serve its USB HID bridge through /dev/uhid (Linux)\n"
    "  kaviro-sim gadget [OPTION]...   serve its USB HID bridge as a USB gadget (Linux)\n"
    "  kaviro-sim make-kernels DIR     write stand-in kernel files into DIR\n"
    "  kaviro-sim --help               show this text\n"
    "\n"
    "kaviro-sim serial prints the pseudo-terminal's slave path (/dev/pts/N) as the\n"
    "first line of its output; open that path as the serial port (under Wine: link\n"
    "it as $WINEPREFIX/dosdevices/comN). It serves until SIGTERM or SIGINT and\n"
    "survives the host closing and reopening the port.\n"
    "\n"
    "kaviro-sim uhid and kaviro-sim gadget make a HID device with the bridge's\n"
    "vendor 1962 and product 2010 that hidapi finds like the robot's, and print\n"
    "the path of its hidraw node (/dev/hidrawN) as the first line once it is\n"
    "there. uhid needs /dev/uhid (modprobe uhid); gadget needs configfs with\n"
    "libcomposite and a USB device controller (for a test: modprobe dummy_hcd),\n"
    "makes the gadget, binds it, serves /dev/hidgN, and removes the gadget at the\n"
    "end; an unbound controller is a pulled cable, served again once bound. Both\n"
    "serve until SIGTERM or SIGINT.\n"
    "\n"
    "Options (all commands but make-kernels):\n"
    "  --port-file PATH     also write the first line (the path) to PATH (atomically)\n"
    "  --record PATH        write what the robot saw as JSON to PATH after every H8\n"
    "                       reset and at exit (atomically)\n"
    "  --flash-dump PATH    write the flash (flash-size raw bytes) likewise\n"
    "  --flash-size N       flash bytes from address 0 (default 0xE000)\n"
    "  --pace               serial: take each byte at its wire time (10 bits at the\n"
    "                       port's speed) and send the answers likewise; USB HID:\n"
    "                       the H8's answers come after --erase-ms / --program-ms\n"
    "  --erase-ms N         with --pace: time the H8 takes to erase the flash\n"
    "  --program-ms N       with --pace: time the H8 takes to program one block\n"
    "  --fault NAME[=VALUE] inject a fault; may be repeated (numbers decimal or 0x hex):\n"
    "      no-sync              the boot ROM never answers the 0x00 bytes\n"
    "      wrong-sync=B         the boot ROM answers B instead of 0x00\n"
    "      sync-at=K            the boot ROM answers only at attempt K (16 zero bytes each)\n"
    "      erase-zeros=K        K bytes 0x00 before the erase acknowledge 0xAA\n"
    "      erase-answer=B       B instead of 0xAA to the erase request\n"
    "      download-answer=B    B instead of 0xAA after the last kernel byte\n"
    "      kernel-echo=I        the echo of kernel byte I is wrong (xor 0x01)\n"
    "      write-fail=A         the kernel answers 0xFF to the Write of block A\n"
    "      write-answer=A:B     the kernel answers B to the Write of block A\n"
    "      no-write-answer=A    the kernel never answers the Write of block A\n"
    "      bad-sum=A[:K]        the Verify of block A answers a wrong sum (the first K times)\n"
    "      no-verify-answer=A   the kernel never answers the Verify of block A\n"
    "      bad-command-echo=A   the command letter echo for block A is wrong\n"
    "      bad-address-echo=A   the address echo for block A is wrong\n"
    "      hid-silent-after=K   the USB bridge stops answering after K reports\n"
    "      unplug-after=K       pull the cable after K bytes received: the port goes\n"
    "                           away and kaviro-sim exits (status 0) after its record\n"
    "      reset-noise=B[:K]    K bytes B (default 1) on the line when the H8 is reset\n"
    "                           into boot mode\n"
    "Options of uhid and gadget:\n"
    "  --serial-number TEXT the bridge's serial number (default sim-PID)\n"
    "  --udc NAME           gadget: the USB device controller (default: the first in\n"
    "                       /sys/class/udc)\n"
    "Options take their value as the next argument or after '='.\n";

// Status 2 marks a command-line mistake, apart from the 1 that the servers and MakeKernels return
// when something fails at run time.
int UsageError(const std::string& text) {
  std::fprintf(stderr, "kaviro-sim: %s\n(see kaviro-sim --help)\n", text.c_str());
  return 2;
}

// Only the upper bound is checked here; the number's format, decimal or 0x hex as the help text
// says, and anything about its lower end are left to ParseNumber. With max 0x1000000, "0x1000000"
// passes and "0x1000001" fails.
bool ParseCount(const std::string& text, long max, long* value) {
  return kaviro::sim::ParseNumber(text, value) && *value <= max;
}

enum class Command { kSerial, kUhid, kGadget };

// Options are handled left to right, and later ones overwrite earlier ones except --fault, which
// adds to the faults. The first bad option ends the program with status 2 before anything is
// served.
int Serve(Command command, const std::vector<std::string>& args) {
  const bool hid = command != Command::kSerial;
  ServerOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    const std::size_t equals = name.find('=');
    // A value is split off only from an argument that starts with "--" and holds '='.
    // "--record=out.json" gives name "--record" and value "out.json". In "--fault wrong-sync=5"
    // the next argument is taken whole, so its '=' reaches ParseFaultOption.
    const bool inlineValue = name.rfind("--", 0) == 0 && equals != std::string::npos;
    if (inlineValue) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    // Advancing i here makes the loop skip the value. The next argument is taken even if it starts
    // with "--", so "--record --pace" records to a file named "--pace".
    const auto takeValue = [&]() -> bool {
      if (inlineValue) return true;
      if (i + 1 >= args.size()) return false;
      value = args[++i];
      return true;
    };
    long number = 0;
    if (name == "--pace") {
      // A flag given a value is refused, not ignored.
      if (inlineValue) return UsageError("--pace takes no value");
      options.robot.pace = true;
    } else if (name == "--port-file" || name == "--record" || name == "--flash-dump") {
      // An empty path, as in "--record=", is refused.
      if (!takeValue() || value.empty()) return UsageError(name + " needs a path");
      (name == "--port-file" ? options.portFile
       : name == "--record"  ? options.record
                             : options.flashDump) = value;
    } else if (name == "--flash-size") {
      if (!takeValue() || !ParseCount(value, 0x1000000, &number)) {
        return UsageError("--flash-size needs a number up to 0x1000000");
      }
      // The bound checked above keeps the number within std::uint32_t.
      options.robot.flashSize = static_cast<std::uint32_t>(number);
    } else if (name == "--erase-ms" || name == "--program-ms") {
      // 600000 ms is ten minutes, the largest delay accepted for either the erase or the program
      // time.
      if (!takeValue() || !ParseCount(value, 600000, &number)) {
        return UsageError(name + " needs a number of milliseconds");
      }
      (name == "--erase-ms" ? options.robot.eraseMs : options.robot.programMs) =
          static_cast<int>(number);
    } else if (hid &&
               (name == "--serial-number" || (command == Command::kGadget && name == "--udc"))) {
      if (!takeValue() || value.empty()) return UsageError(name + " needs a value");
      (name == "--udc" ? options.udc : options.serialNumber) = value;
    } else if (name == "--fault") {
      std::string error;
      if (!takeValue()) return UsageError("--fault needs NAME[=VALUE]");
      // ParseFaultOption writes its own message into error, and that message is shown as it is.
      if (!kaviro::sim::ParseFaultOption(value, &options.robot.faults, &error)) {
        return UsageError(error);
      }
    } else {
      // The message quotes the argument as it was typed, including any "=value", because name has
      // lost that part by now.
      return UsageError("unknown option '" + args[i] + "'");
    }
  }
  // Serial leaves the switch and is served below, so every enumerator reaches exactly one server.
  switch (command) {
    case Command::kUhid:
      return kaviro::sim::ServeUhid(options);
    case Command::kGadget:
      return kaviro::sim::ServeGadget(options);
    case Command::kSerial:
      break;
  }
  return kaviro::sim::ServeSerial(options);
}

int MakeKernels(const std::vector<std::string>& args) {
  // Exactly one directory must be given.
  if (args.size() != 1) return UsageError("make-kernels needs one directory");
  const std::filesystem::path dir = args[0];
  std::error_code ec;
  // A failure to make the directory is not reported here; it shows up below, when writing the
  // first file fails and errno is printed.
  std::filesystem::create_directories(dir, ec);
  // Both kernel files are written, and each path goes to stdout once its file is written. The
  // first failure stops with status 1 and leaves any file already written in place.
  for (const char* file : {kaviro::sim::kSerialKernelFile, kaviro::sim::kHidKernelFile}) {
    const std::string text = kaviro::sim::StandInKernelText(file);
    const std::string path = (dir / file).string();
    if (!kaviro::sim::WriteFileAtomically(path, text.data(), text.size())) {
      std::fprintf(stderr, "kaviro-sim: %s: %s\n", path.c_str(), std::strerror(errno));
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}

}  // namespace

// The first argument picks the command, and the rest go to it unchanged; no arguments at all is a
// usage error with status 2.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("no command");
  const std::string& command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  // Help is recognised only as the command itself, so "serial --help" reaches Serve and is refused
  // as an unknown option.
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "serial") return Serve(Command::kSerial, rest);
  if (command == "uhid") return Serve(Command::kUhid, rest);
  if (command == "gadget") return Serve(Command::kGadget, rest);
  if (command == "make-kernels") return MakeKernels(rest);
  return UsageError("unknown command '" + command + "'");
}
