#!/usr/bin/env python3
"""End-to-end tests of kaviro.exe under Wine: the real program on a virtual
X display, driven from outside by kaviro-uidriver.exe, writing over a
pseudo-terminal to the native virtual robot.

run_ui_tests.py --kaviro EXE --driver EXE --sim PATH --work DIR CASE
Exit 0 when every check of CASE passed, 1 when one failed, 77 when CASE
needs the virtual robot and it is not there.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import threading
import time

SKIP = 77

# Control ids (src/app/resource.h).
FILE_PATH, OPEN, STATUS, PROGRESS, WRITE, CLOSE, ABORT = 1001, 1002, 1003, 1004, 1005, 1006, 1007
PORT_SPIN, AUTO_PORT, VIA_HID, VIA_SERIAL = 1011, 1012, 1013, 1014
# What a write disables, in dialog order.
INPUT_CONTROLS = [FILE_PATH, OPEN, WRITE, CLOSE, PORT_SPIN, AUTO_PORT]

CANNOT_OPEN = "指定のmotファイルを開けませんでした。"
AUTO_PORT_FAILED = ("シリアルポート番号の自動取得に失敗しました。\n"
                    "お手数ですが、デバイスマネージャより正しい番号をお調べください。")
ABORTED = "書き込みを中止しました。"
FINISHED = "ファームウェアの書き込みが終了しました。"
ROBOT_NOT_FOUND = "ロボットが見つかりませんでした。"
SERIAL_KERNEL = "write_19200_20100922.bin"
KERNEL_UNREADABLE = "書き込み用プログラムファイル'%s'が読み込めませんでした。" % SERIAL_KERNEL
SYNCING = "H8と通信の同期を取っています(1回目)"

DESKTOP = "kaviro"
# Wine's relay trace is narrowed to the two calls that set the timer's tick.
DEBUG_KEY = r"HKCU\Software\Wine\Debug"
TIMER_CALLS = "winmm.timeBeginPeriod;winmm.timeEndPeriod"
TRACE = "wine-trace.txt"
USB_SERIAL_KEY = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"
USB_SERIAL_VALUE = r"\Device\USBSER000"


class Checks:
    """Soft assertions: every check is reported, the first failure does not
    hide the others."""

    def __init__(self):
        self.failed = 0

    def equal(self, name, got, want):
        ok = got == want
        print(("PASS " if ok else "FAIL ") + name + ("" if ok else f": got {got!r}, want {want!r}"))
        self.failed += 0 if ok else 1
        return ok

    def true(self, name, value, detail=""):
        print(("PASS " if value else "FAIL ") + name + ("" if value else ": " + str(detail)))
        self.failed += 0 if value else 1
        return value


class Wine:
    """The prefix of this test run, with a wineserver that outlives every
    Wine program of the case (the volatile serial-port map lives in it)."""

    def __init__(self):
        self.env = dict(os.environ)
        self.env.setdefault("WINEDEBUG", "-all")
        self.env.setdefault("WINEDLLOVERRIDES", "mscoree=;mshtml=;winemenubuilder.exe=")
        # Starts a persistent server unless one runs already; then it is ours to stop.
        started = subprocess.run(["wineserver", "-p"], env=self.env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.own_server = started.returncode == 0
        self.run(["reg", "query", r"HKCU\Software\Wine"])
        self.run(["reg", "add", DEBUG_KEY, "/v", "RelayInclude", "/d", TIMER_CALLS, "/f"])

    def run(self, args, **kw):
        return subprocess.run(["wine"] + args, env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)

    def set_usb_serial(self, com):
        if com is None:
            self.run(["reg", "delete", USB_SERIAL_KEY, "/v", USB_SERIAL_VALUE, "/f"])
        else:
            self.run(["reg", "add", USB_SERIAL_KEY, "/v", USB_SERIAL_VALUE, "/d", com, "/f"])

    def dosdevices(self):
        prefix = self.env.get("WINEPREFIX") or os.path.expanduser("~/.wine")
        return os.path.join(prefix, "dosdevices")

    def close(self):
        self.run(["reg", "delete", DEBUG_KEY, "/v", "RelayInclude", "/f"])
        if self.own_server:
            subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Display:
    """A private X server; its number comes from -displayfd."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24",
             "-nolisten", "tcp"],
            pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def close(self):
        self.process.terminate()
        self.process.wait()


class Driver:
    """One kaviro-uidriver.exe session: a command a line, an answer a line."""

    def __init__(self, wine, exe):
        self.process = subprocess.Popen(["wine", exe], env=wine.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def join_desktop(self, timeout):
        """Moves to the program's desktop once explorer has made it."""
        end = time.monotonic() + timeout
        while not self.ask("desktop", DESKTOP)[0]:
            if time.monotonic() > end:
                raise RuntimeError("no desktop " + DESKTOP)
            time.sleep(0.05)

    def ask(self, *words):
        self.process.stdin.write((" ".join(str(w) for w in words) + "\n").encode())
        self.process.stdin.flush()
        line = self.process.stdout.readline().decode().rstrip("\r\n")
        if not line:
            raise RuntimeError("the driver ended")
        status, _, result = line.partition(" ")
        return status == "ok", unescape(result)

    def ok(self, *words):
        good, result = self.ask(*words)
        if not good:
            raise RuntimeError(f"{' '.join(str(w) for w in words)}: {result}")
        return result

    def close(self):
        if self.process.poll() is not None:
            return
        try:
            self.process.stdin.write(b"quit\n")
            self.process.stdin.close()
        except OSError:
            pass
        self.process.wait(timeout=10)


def unescape(text):
    out, i = [], 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append({"n": "\n", "r": "\r", "\\": "\\"}.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


class Program:
    """kaviro.exe on explorer's desktop, as a user starts it."""

    def __init__(self, wine, display, folder, driver_exe, trace_timer):
        env = dict(wine.env, DISPLAY=display.name)
        # kaviro.exe inherits explorer's environment and standard error.
        if trace_timer:
            env["WINEDEBUG"] = "-all,+relay"
        with open(os.path.join(folder, TRACE), "ab") as trace:
            self.process = subprocess.Popen(
                ["wine", "explorer", f"/desktop={DESKTOP},800x600", "kaviro.exe"], cwd=folder,
                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=trace)
        self.driver = Driver(wine, driver_exe)
        self.driver.join_desktop(20)
        self.driver.ok("wait-dialog", 20000)

    def close(self):
        """Ends whatever is left of the program."""
        if self.process.poll() is None and self.driver.process.poll() is None:
            self.driver.ask("post-close")
            if not self.driver.ask("wait-exit", 5000)[0]:
                self.driver.ask("kill")
        self.driver.close()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Robot:
    """The native virtual robot on a pseudo-terminal, linked as a COM port of
    the prefix."""

    def __init__(self, sim, wine, com, folder):
        self.dump = os.path.join(folder, "flash.bin")
        self.process = subprocess.Popen(
            [sim, "serial", "--pace", "--erase-ms", "100",
             "--flash-dump", self.dump], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        slave = self.process.stdout.readline().decode().strip()
        if not slave.startswith("/dev/"):
            raise RuntimeError("kaviro-sim gave no pseudo-terminal")
        self.link = os.path.join(wine.dosdevices(), "com%d" % com)
        if os.path.lexists(self.link):
            os.remove(self.link)
        os.symlink(slave, self.link)

    def flash(self):
        """Stops the robot and returns its flash."""
        self.close()
        with open(self.dump, "rb") as f:
            return f.read()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)
        if os.path.lexists(self.link):
            os.remove(self.link)


# The firmware: two runs of data with a blank block between them.
FIRMWARE_RUNS = [(0x100, 700), (0x500, 100)]


def s1_records(start, data):
    lines = []
    for i in range(0, len(data), 32):
        chunk, address = data[i:i + 32], start + i
        body = bytes([len(chunk) + 3, address >> 8, address & 0xFF]) + chunk
        lines.append("S1" + body.hex().upper() + "%02X" % (~sum(body) & 0xFF))
    return lines


def firmware():
    """The .mot text and the image it describes (length = last address + 1)."""
    rng, image, lines = 12345, {}, ["S00600004844521B"]
    for start, count in FIRMWARE_RUNS:
        data = []
        for _ in range(count):
            rng = (rng * 1103515245 + 12345) % 2**31
            data.append(rng >> 16 & 0xFF)
        lines += s1_records(start, bytes(data))
        for i, b in enumerate(data):
            image[start + i] = b
    lines.append("S9030000FC")
    length = max(image) + 1
    return "\n".join(lines) + "\n", bytes(image.get(a, 0xFF) for a in range(length))


def expect_no_box(check, d, name, wait_ms=300):
    d.ok("sleep", wait_ms)
    check.equal(name, d.ok("boxes"), "0")


def expect_box(check, d, name, text, caption=""):
    good, box = d.ask("wait-box", 10000)
    check.true(name + ": a box", good, box)
    if good:
        check.equal(name + ": box text and caption", box, text + "\t" + caption)
        d.ok("dismiss-box")
    return good


# --- cases -------------------------------------------------------------------

# IDD_MAIN's 13 controls in template order: id, class, text, style, rectangle.
CONTROLS = [
    (FILE_PATH, "Edit", "", 0x50810082, (7, 7, 162, 12)),
    (OPEN, "Button", "開く", 0x50010000, (181, 7, 50, 14)),
    (STATUS, "Static", "", 0x50820000, (7, 87, 224, 15)),
    (PROGRESS, "msctls_progress32", "", 0x50800000, (7, 65, 224, 14)),
    (WRITE, "Button", "書き込み", 0x50010000, (55, 127, 50, 14)),
    (CLOSE, "Button", "閉じる", 0x50010000, (181, 127, 50, 14)),
    (ABORT, "Button", "中断", 0x50010000, (119, 127, 50, 14)),
    (-1, "Static", "000", 0x50020002, (146, 38, 15, 8)),
    (PORT_SPIN, "msctls_updown32", "", 0x50000032, (167, 36, 11, 14)),
    (AUTO_PORT, "Button", "自動取得", 0x50010000, (185, 36, 37, 14)),
    (-1, "Button", "通信方法選択", 0x50000007, (7, 26, 224, 31)),
    (VIA_HID, "Button", "USB HID", 0x50000009, (16, 38, 43, 10)),
    (VIA_SERIAL, "Button", "シリアルポート：COM", 0x50000009, (69, 38, 78, 10)),
]

# The compiled template as kaviro-uidriver dumps it (windres keeps class
# names as strings, in capitals).
TEMPLATE = ["dialog ver=1 sig=0xFFFF help=0 ex=0x00000000 style=0x90C000C8 items=13"
            " rect=150,100,238,148 menu= class= title=Kaviro font=8,400,0,1,MS Shell Dlg"] + [
    "control help=0 ex=0x00000000 style=0x%08X rect=%d,%d,%d,%d id=%d class=%s text=%s"
    % ((style,) + rect + (id_, cls.upper(), text)) for id_, cls, text, style, rect in CONTROLS]

MANIFEST = ('manifest 1 lang=1041 <?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">\n'
            '</assembly>\n')

WS_BORDER, WS_TABSTOP = 0x00800000, 0x00010000
WS_EX_NOPARENTNOTIFY, WS_EX_CLIENTEDGE = 0x4, 0x200

# The dialog as the dialog manager made it: the template's style plus
# WS_CLIPSIBLINGS and DS_3DLOOK, and a modal frame of its own.
LIVE_DIALOG = "0x94C000CC 0x00010101 #32770 Kaviro"


def live_controls(port, checked):
    """The controls as the dialog manager made them from the template: every
    child gets WS_EX_NOPARENTNOTIFY; WS_BORDER becomes a sunken edge (the
    progress bar draws its own); the checked radio button gains WS_TABSTOP;
    the spinner's buddy shows the port."""
    out = []
    for id_, cls, text, style, _ in CONTROLS:
        ex = WS_EX_NOPARENTNOTIFY
        if style & WS_BORDER:
            style &= ~WS_BORDER
            ex |= 0 if id_ == PROGRESS else WS_EX_CLIENTEDGE
        if id_ == checked:
            style |= WS_TABSTOP
        shown = port if text == "000" else text
        out.append("%d,%s,0x%08X,0x%08X,%s" % (id_, cls, style, ex, shown))
    return out


def case_layout(ctx, check):
    """Start with a USB-serial device on COM7; the resource; keys, idle
    Abort, unreadable firmware, Auto-detect; Close and the exit code."""
    exe = os.path.join(ctx.folder, "kaviro.exe")
    d = ctx.driver  # resource dumps need no program
    check.equal("template", d.ok("template", exe).split("\n"), TEMPLATE)
    check.equal("manifest", d.ok("manifest", exe), MANIFEST)

    ctx.wine.set_usb_serial("COM7")
    p = ctx.start()
    d = p.driver
    check.equal("start: serial link selected", [d.ok("check-state", VIA_SERIAL),
                                                d.ok("check-state", VIA_HID)], ["1", "0"])
    check.equal("start: COM number", d.ok("spin-pos"), "7")
    check.equal("live dialog", d.ok("dialog-style"), LIVE_DIALOG)
    check.equal("live controls", d.ok("controls").split(";"), live_controls("7", VIA_SERIAL))
    check.equal("start: nothing disabled", d.ok("disabled"), "")

    for key, name in ((13, "Enter"), (27, "Escape")):
        d.ok("send-key", key)
        expect_no_box(check, d, name + ": no box", 150)
        check.true(name + ": dialog stays", d.ask("dialog-style")[0])
    d.ok("click", ABORT)
    expect_no_box(check, d, "Abort while idle: no box")

    for path, name in (("", "empty path"), ("C:\\no\\such\\firmware.mot", "missing file")):
        d.ok("set-text", FILE_PATH, path)
        d.ok("click", WRITE)
        if expect_box(check, d, f"Write with {name}", CANNOT_OPEN):
            check.equal(f"Write with {name}: controls enabled", d.ok("disabled"), "")
            check.equal(f"Write with {name}: status unchanged", d.ok("get-text", STATUS), "")
            expect_no_box(check, d, f"Write with {name}: one box only", 150)

    # Auto-detect finds COM7 again: spinner back to 7, serial selected, HID cleared.
    d.ok("set-spin", 3)
    d.ok("click", VIA_HID)
    d.ok("sleep", 200)
    check.equal("radio click selects HID", [d.ok("check-state", VIA_HID),
                                            d.ok("check-state", VIA_SERIAL)], ["1", "0"])
    d.ok("click", AUTO_PORT)
    d.ok("sleep", 300)
    check.equal("Auto-detect found", [d.ok("spin-pos"), d.ok("check-state", VIA_SERIAL),
                                      d.ok("check-state", VIA_HID), d.ok("boxes")],
                ["7", "1", "0", "0"])

    d.ok("click", CLOSE)
    check.equal("Close: program exit code", d.ask("wait-exit", 10000), (True, "0"))
    # Explorer's desktop ends with the last process on it: the driver too.
    d.close()
    try:
        code = p.process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        code = "still running"
    check.equal("Close: wine exit code", code, 0)


def case_no_usb_serial(ctx, check):
    """Start without a USB-serial device; Auto-detect fails; the file dialog."""
    ctx.wine.set_usb_serial(None)
    p = ctx.start()
    d = p.driver
    check.equal("start: HID link selected", [d.ok("check-state", VIA_HID),
                                             d.ok("check-state", VIA_SERIAL)], ["1", "0"])
    check.equal("start: COM number", d.ok("spin-pos"), "1")
    check.equal("start: live controls", d.ok("controls").split(";"), live_controls("1", VIA_HID))

    d.ok("set-spin", 4)
    d.ok("click", AUTO_PORT)
    expect_box(check, d, "Auto-detect without a device", AUTO_PORT_FAILED, "kaviro com")
    check.equal("Auto-detect without a device: nothing changed",
                [d.ok("spin-pos"), d.ok("check-state", VIA_HID), d.ok("check-state", VIA_SERIAL)],
                ["4", "1", "0"])

    # The open-file dialog: its title, filter and flags; cancel keeps the
    # field; a chosen file fills it with its full path. (Wine checks that a
    # typed name exists before it adds the default extension, so the name
    # is typed whole.)
    with open(os.path.join(ctx.folder, "fw.mot"), "w") as f:
        f.write("S00600004844521B\nS9030000FC\n")
    d.ok("set-text", FILE_PATH, "keep me")
    d.ok("click", OPEN)
    good, box = d.ask("wait-box", 10000)
    check.true("Open: file dialog", good, box)
    if good:
        check.equal("Open: title", box.split("\t")[1], "Motファイルの読み込み")
        items = {c.split(",")[0]: c.split(",") for c in d.ok("box-controls").split(";")}
        check.equal("Open: one filter", items.get("1136", [""] * 5)[4], "mot")
        check.true("Open: no read-only box", "1040" in items and
                   not int(items["1040"][2], 16) & 0x10000000, items.get("1040"))
        d.ok("dismiss-box", 2)  # Cancel
        check.equal("Open cancelled: field unchanged", d.ok("get-text", FILE_PATH), "keep me")
    d.ok("click", OPEN)
    if d.ask("wait-box", 10000)[0]:
        d.ok("box-set-text", 1148, "fw.mot")  # the file name field (cmb13)
        d.ok("dismiss-box", 1)
        d.ok("sleep", 300)
        path = d.ok("get-text", FILE_PATH)
        check.true("Open: chosen file, full path",
                   path.lower().endswith("\\fw.mot") and ":" in path, path)
        expect_no_box(check, d, "Open: dialog closed")


# The statuses of a serial write in their order; a status may pass too
# quickly to be seen, but none may come out of turn.
SERIAL_STAGES = [
    "書き込み用プログラムを読み込んでいます。",
    "ロボットとの通信ハンドルを取得しています。",
    SYNCING,
    "H8のROMを消去しています。",
    "書き込み用プログラムのサイズを送信します。",
    "書き込み用プログラムを転送しています(*",
    "書き込みプログラムの転送が完了しました。",
    "ファームウェアの転送中です。(*",
    "ファームウェアのベリファイ中です。(*",
    "ロボットとの通信を終了します。",
    FINISHED,
]
# Long enough at the robot's pace that polling always sees them.
SURE_STAGES = [2, 3, 5, 7, 8, 10]


def stage_of(status):
    for i, stage in enumerate(SERIAL_STAGES):
        if status == stage or (stage.endswith("*") and status.startswith(stage[:-1])):
            return i
    return None


def prepare_write(ctx, com):
    """The firmware and the kernel files beside kaviro.exe; the robot on COMcom."""
    if not ctx.args.sim or not os.access(ctx.args.sim, os.X_OK):
        print(f"SKIP: no native virtual robot at '{ctx.args.sim}' (build the linux preset first,"
              " or set KAVIRO_NATIVE_SIM)")
        sys.exit(SKIP)
    subprocess.run([ctx.args.sim, "make-kernels", ctx.folder], check=True,
                   stdout=subprocess.DEVNULL)
    text, image = firmware()
    with open(os.path.join(ctx.folder, "fw.mot"), "w") as f:
        f.write(text)
    ctx.robot = Robot(ctx.args.sim, ctx.wine, com, ctx.folder)
    return image


def check_flash(check, name, flash, image):
    padded = image + b"\xff" * (len(flash) - len(image))
    check.true(name + ": the robot's flash holds the firmware", flash == padded,
               "first difference at 0x%X" % next((i for i, (a, b) in enumerate(zip(flash, padded))
                                                  if a != b), len(flash)))


def case_write(ctx, check):
    """A whole serial write to the virtual robot on the auto-detected COM7."""
    image = prepare_write(ctx, 7)
    ctx.wine.set_usb_serial("COM7")
    d = ctx.start().driver
    d.ok("set-text", FILE_PATH, "Z:" + ctx.folder.replace("/", "\\") + "\\fw.mot")
    d.ok("click", WRITE)
    if ctx.args.screenshot:
        ctx.screenshot_when("ファームウェアの転送中です。(768/*", ctx.args.screenshot)
    good, seen = d.ask("watch", 60000, FINISHED)
    check.true("write ends", good, seen)
    samples = [s.split("|") for s in seen.split("\t")] if good else []
    statuses = [s[0] for s in samples]
    stages = [stage_of(t) for t in statuses[1:]]
    check.equal("statuses known", [t for t, st in zip(statuses[1:], stages) if st is None], [])
    stages = [st for st in stages if st is not None]
    check.equal("statuses in order", stages, sorted(stages))
    check.equal("statuses seen", sorted(set(stages) & set(SURE_STAGES)), SURE_STAGES)
    check.equal("ends with", statuses[-1:], [FINISHED])
    busy = {disabled for status, disabled in samples
            if status not in (SERIAL_STAGES[-2], FINISHED)}
    check.equal("during the write exactly the input controls are disabled", busy,
                {",".join(map(str, INPUT_CONTROLS))})
    check.equal("after the write nothing is disabled", d.ok("disabled"), "")
    expect_no_box(check, d, "success shows no box", 500)
    blocks = ((len(image) + 128) // 128)
    check.equal("progress: the verify pass full", [d.ok("progress-range"), d.ok("progress-pos")],
                ["0 %d" % blocks, str(blocks)])
    check_flash(check, "write", ctx.robot.flash(), image)


def case_write_failures(ctx, check):
    """Failures need no robot: a COM number with nothing behind it, and a
    kernel file that is not there. One warning each; the controls come back."""
    # Any kernel with a payload will do: the write never gets to send it.
    with open(os.path.join(ctx.folder, SERIAL_KERNEL), "w") as f:
        f.write("\n".join(s1_records(0xF780, bytes(range(16)))) + "\n")
    text, _ = firmware()
    with open(os.path.join(ctx.folder, "fw.mot"), "w") as f:
        f.write(text)
    ctx.wine.set_usb_serial(None)
    link = os.path.join(ctx.wine.dosdevices(), "com42")
    if os.path.lexists(link):
        os.remove(link)
    d = ctx.start().driver
    d.ok("set-text", FILE_PATH, "fw.mot")
    d.ok("click", VIA_SERIAL)
    d.ok("set-spin", 42)

    kernel = os.path.join(ctx.folder, SERIAL_KERNEL)
    for name, warning, status in (
            ("no robot on COM42", ROBOT_NOT_FOUND, "ロボットとの通信ハンドルを取得しています。"),
            ("no kernel file", KERNEL_UNREADABLE, "書き込み用プログラムを読み込んでいます。")):
        if warning == KERNEL_UNREADABLE:
            os.rename(kernel, kernel + ".away")
        d.ok("click", WRITE)
        good, box = d.ask("wait-box", 20000)
        check.true(name + ": a warning", good, box)
        if not good:
            continue
        check.equal(name + ": warning text and caption", box, warning + "\t")
        check.equal(name + ": controls disabled while it is open", d.ok("disabled"),
                    ",".join(map(str, INPUT_CONTROLS)))
        check.equal(name + ": status line", d.ok("get-text", STATUS), status)
        d.ok("dismiss-box")
        good, _ = d.ask("wait-status", 5000, status)
        check.true(name + ": controls come back", poll(lambda: d.ok("disabled") == "", 5), "")
        expect_no_box(check, d, name + ": one warning only", 500)


def poll(condition, seconds):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.02)
    return True


def case_abort(ctx, check):
    """Abort during the kernel download, then a new write to the end."""
    image = prepare_write(ctx, 7)
    ctx.wine.set_usb_serial("COM7")
    d = ctx.start().driver
    d.ok("set-text", FILE_PATH, "fw.mot")
    d.ok("click", WRITE)
    good, why = d.ask("wait-status", 20000, "書き込み用プログラムを転送しています(*")
    check.true("download under way", good, why)
    d.ok("click", ABORT)
    good, box = d.ask("wait-box", 10000)
    check.equal("Abort: its box", (good, box), (True, ABORTED + "\t"))
    # The worker ends at its next look at the flag, while the box is still open.
    check.true("Abort: controls come back", poll(lambda: d.ok("disabled") == "", 10),
               d.ok("disabled"))
    d.ok("dismiss-box")
    expect_no_box(check, d, "Abort: no failure box follows", 1000)
    check.true("Abort: status keeps the download text",
               d.ok("get-text", STATUS).startswith("書き込み用プログラムを転送しています("), "")
    d.ok("click", ABORT)
    expect_no_box(check, d, "Abort after the end: nothing")

    # The abort flag is still set; the next write clears it and runs to the end.
    d.ok("click", WRITE)
    good, seen = d.ask("watch", 60000, FINISHED)
    check.true("write after abort ends", good, seen)
    expect_no_box(check, d, "write after abort: no box")
    check_flash(check, "write after abort", ctx.robot.flash(), image)


def check_timer(check, folder, writes):
    """Every write's worker raised the timer to 1 ms once and ended it once,
    on its own thread, whichever way the write ended."""
    calls = {}
    with open(os.path.join(folder, TRACE), errors="replace") as trace:
        for line in trace:
            m = re.match(r"([0-9a-f]+):Call winmm\.time(Begin|End)Period\((\w+)\)", line)
            if m:
                calls.setdefault(m[1], []).append((m[2], m[3]))
    check.equal("timer raised and ended once per write", sorted(calls.values()),
                [[("Begin", "00000001"), ("End", "00000001")]] * writes)


# Writes started by the cases that write: each worker's timer calls are checked.
TIMER_WRITES = {"write": 1, "write-failures": 2, "abort": 2}

CASES = {
    "layout": case_layout,
    "no-usb-serial": case_no_usb_serial,
    "write": case_write,
    "write-failures": case_write_failures,
    "abort": case_abort,
}


class Context:
    def __init__(self, args):
        self.args = args
        self.folder = os.path.abspath(args.work)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        shutil.copy(args.kaviro, self.folder)
        self.wine = Wine()
        self.display = Display()
        self.program = None
        self.robot = None
        self.shooter = None
        self.driver = Driver(self.wine, args.driver)

    def screenshot_when(self, status, path):
        """Photographs the screen once the status begins so, from a second
        driver while the first one watches the write."""
        def shoot():
            d = Driver(self.wine, self.args.driver)
            try:
                d.join_desktop(5)
                d.ok("wait-dialog", 5000)
                if d.ask("wait-status", 30000, status)[0]:
                    x, y, w, h = (int(v) for v in d.ok("window-rect").split())
                    subprocess.run(["import", "-display", self.display.name, "-window", "root",
                                    "-crop", f"{w + 40}x{h + 40}+{max(x - 20, 0)}+{max(y - 20, 0)}",
                                    "+repage", path], check=True)
            finally:
                d.close()
        self.shooter = threading.Thread(target=shoot)
        self.shooter.start()

    def start(self):
        self.program = Program(self.wine, self.display, self.folder, self.args.driver,
                               self.args.case in TIMER_WRITES)
        return self.program

    def close(self):
        if self.shooter:
            self.shooter.join()
        if self.robot:
            self.robot.close()
        if self.program:
            self.program.close()
        self.wine.set_usb_serial(None)  # other tests share the prefix
        self.driver.close()
        self.display.close()
        self.wine.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kaviro", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--sim", default="")
    parser.add_argument("--work", required=True)
    parser.add_argument("--screenshot", default="", help="PNG of the dialog during the write")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()

    ctx = Context(args)
    check = Checks()
    try:
        CASES[args.case](ctx, check)
    finally:
        ctx.close()
    if args.case in TIMER_WRITES:
        check_timer(check, ctx.folder, TIMER_WRITES[args.case])
    return 1 if check.failed else 0


if __name__ == "__main__":
    sys.exit(main())
