#!/usr/bin/env python3
"""kaviro.exe under Wine during writes: how fast the dialog answers, and
200 writes in one program.

bench/ui_bench.py [--win-build DIR] [--sim PATH] [--work DIR]
                  [latency] [soak] [bad-inputs] [--size 24] [--writes 200]

latency: one serial write of a --size KiB firmware to the paced virtual
robot (erase 100 ms, 7 ms per block); meanwhile kaviro-uidriver.exe sends
the dialog WM_NULL every 10 ms (SendMessageTimeoutW) and times each answer.
bad-inputs: a folder, a long path, a missing file, a binary and a COM port
that kaviro-cli.exe holds, through the dialog.
soak: --writes presses of Write in one kaviro.exe against the unpaced robot;
the program's handle count and working set (through the driver) and the
open descriptors and resident memory of its Linux process along the way.

Both need WINEPREFIX (tools/wine-prefix DIR), Xvfb and the native kaviro-sim.
The machinery is that of the UI tests (tests/app/run_ui_tests.py). Results:
docs/PERFORMANCE.md and docs/RELIABILITY.md.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests/app"))
sys.path.insert(0, str(ROOT / "bench"))
import run_ui_tests as ui  # noqa: E402
from write_bench import firmware_bytes, write_mot  # noqa: E402

COM = 7


class PacedRobot:
    """kaviro-sim on a pseudo-terminal, linked as COM7 of the prefix."""

    def __init__(self, sim, wine, folder, options):
        self.dump = os.path.join(folder, "flash.bin")
        self.process = subprocess.Popen([sim, "serial", "--flash-dump", self.dump] + options,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        slave = self.process.stdout.readline().decode().strip()
        self.link = os.path.join(wine.dosdevices(), "com%d" % COM)
        if os.path.lexists(self.link):
            os.remove(self.link)
        os.symlink(slave, self.link)

    def flash(self):
        with open(self.dump, "rb") as f:
            return f.read()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        if os.path.lexists(self.link):
            os.remove(self.link)


def holds(flash, data):
    padded = data + b"\xff" * (-len(data) % 128 or 128)
    return all(flash[a:a + 128] == padded[a:a + 128] for a in range(0, len(padded), 128)
               if padded[a:a + 128] != b"\xff" * 128)


def session(args, robot_options, body):
    folder = os.path.abspath(args.work)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(args.win_build / "src/app/kaviro.exe", folder)
    subprocess.run([args.sim, "make-kernels", folder], check=True, stdout=subprocess.DEVNULL)
    wine = ui.Wine()
    display = ui.Display()
    robot = program = None
    try:
        robot = PacedRobot(args.sim, wine, folder, robot_options)
        wine.set_usb_serial("COM%d" % COM)  # the dialog selects COM7 by itself
        program = ui.Program(wine, display, folder, str(args.win_build / "tests/app/kaviro-uidriver.exe"))
        return body(folder, program.driver, robot, wine)
    finally:
        if program:
            program.close()
        if robot:
            robot.close()
        wine.set_usb_serial(None)
        display.close()
        wine.close()


def firmware(folder, name, kib, seed):
    data = firmware_bytes(kib * 1024, seed)
    write_mot(os.path.join(folder, name), data)
    return data, win(os.path.join(folder, name))


def latency(args):
    def body(folder, d, robot, wine):
        data, path = firmware(folder, "fw.mot", args.size, args.size)
        d.ok("set-text", ui.FILE_PATH, path)
        d.ok("click", ui.WRITE)
        start = time.monotonic()
        result = d.ok("latency", 300000, 10)
        wall = time.monotonic() - start
        d.ok("wait-status", 10000, ui.FINISHED)
        print(f"latency during a {args.size} KiB serial write ({wall:.1f} s): {result}")
        print("flash holds the firmware:", holds(robot.flash(), data))
        return 0 if holds(robot.flash(), data) else 1

    return session(args, ["--pace", "--erase-ms", "100", "--program-ms", "7"], body)


def unix_process(name):
    """The Linux process that runs the Windows program name."""
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and argv[0].decode(errors="replace").lower().endswith(name):
            return pid
    return None


def unix_stats(pid):
    """Open descriptors and resident KiB of a Linux process."""
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    with open(f"/proc/{pid}/status") as f:
        rss = next(line.split()[1] for line in f if line.startswith("VmRSS:"))
    return fds, rss


def soak(args):
    def body(folder, d, robot, wine):
        images = [firmware(folder, f"fw{i}.mot", 1, i + 1) for i in range(2)]
        pid = unix_process("kaviro.exe")
        print(f"{'writes':>6s} {'handles':>8s} {'ws KiB':>8s} {'Unix fds':>9s} {'RSS KiB':>8s} "
              f"{'s/write':>8s}", flush=True)
        start = time.monotonic()
        for i in range(1, args.writes + 1):
            data, path = images[i % 2]
            d.ok("set-text", ui.FILE_PATH, path)
            d.ok("click", ui.WRITE)
            good, seen = d.ask("watch", 60000, ui.FINISHED)
            if not good or not seen.split("\t")[-1].startswith(ui.FINISHED) or d.ok("boxes") != "0":
                print(f"write {i} failed: {seen}")
                return 1
            if not holds(robot.flash(), data):
                print(f"write {i}: the flash does not hold the firmware")
                return 1
            if i in (1, 10) or i % 25 == 0 or i == args.writes:
                stats = d.ok("process-stats").split()
                fds, rss = unix_stats(pid) if pid else ("?", "?")
                print(f"{i:6d} {stats[1]:>8s} {stats[3]:>8s} {fds:>9} {rss:>8} "
                      f"{(time.monotonic() - start) / i:8.2f}", flush=True)
        print(f"all {args.writes} writes succeeded")
        return 0

    return session(args, [], body)


def win(path):
    return "Z:" + path.replace("/", "\\")


def bad_inputs(args):
    """The bad inputs of a new user, through the dialog; each row prints
    what the user saw: the warning box, or the last status line."""
    def body(folder, d, robot, wine):
        data, good_path = firmware(folder, "fw.mot", 1, 1)
        with open(os.path.join(folder, "binary.bin"), "wb") as f:
            f.write(os.urandom(3000000))
        os.makedirs(os.path.join(folder, "a-folder"))
        long_dir = folder
        while len(long_dir) < 1000:
            long_dir = os.path.join(long_dir, "d" * 90)
        os.makedirs(long_dir)
        shutil.copy(os.path.join(folder, "fw.mot"), long_dir)

        def attempt(name, path):
            d.ok("set-text", ui.FILE_PATH, path)
            d.ok("click", ui.WRITE)
            good, seen = d.ask("watch", 120000, ui.FINISHED)
            box = d.ask("wait-box", 300)
            shown = ("box: " + box[1].split("\t")[0]) if box[0] else "status: " + d.ok("get-text", ui.STATUS)
            if box[0]:
                d.ok("dismiss-box")
            print(f"{name:44s} {shown}", flush=True)

        attempt("a folder", win(os.path.join(folder, "a-folder")))
        attempt(f"a path of {len(long_dir) + 7} characters", win(os.path.join(long_dir, "fw.mot")))
        attempt("no such file", win(os.path.join(folder, "missing.mot")))
        attempt("a binary file (3 MB)", win(os.path.join(folder, "binary.bin")))
        # kaviro-cli.exe holds COM7 for a paced write of 24 KiB (about 18 s) meanwhile.
        _, long_path = firmware(folder, "fw24.mot", 24, 24)
        cli = subprocess.Popen(
            ["wine", str(args.win_build / "cli/kaviro-cli.exe"), "write", long_path, "--port", "COM7",
             "--kernel-dir", win(folder), "--lang", "en"], env=wine.env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(5)
        attempt("COM7 held by kaviro-cli.exe", good_path)
        print(f"{'(kaviro-cli.exe ended with exit status':44s} {cli.wait(120)})")
        attempt("COM7 again, once kaviro-cli.exe is done", good_path)
        print("flash holds the firmware:", holds(robot.flash(), data))
        return 0

    return session(args, ["--pace", "--erase-ms", "100", "--program-ms", "7"], body)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--win-build", default=ROOT / "build/windows", type=Path)
    parser.add_argument("--sim", default=str(ROOT / "build/linux/sim/kaviro-sim"))
    parser.add_argument("--work", default="/tmp/kaviro-ui-bench")
    parser.add_argument("--size", type=int, default=24)
    parser.add_argument("--writes", type=int, default=200)
    parser.add_argument("what", nargs="*", default=["latency", "soak"],
                        choices=["latency", "soak", "bad-inputs"])
    args = parser.parse_args()
    args.win_build = args.win_build.resolve()
    status = 0
    for what in args.what:
        status |= {"latency": latency, "soak": soak, "bad-inputs": bad_inputs}[what](args)
    return status


if __name__ == "__main__":
    sys.exit(main())
