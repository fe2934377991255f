#!/usr/bin/env python3
"""The VM stage's scenarios: kaviro-cli in a QEMU guest against the guest
kernel's own drivers, the robot on the far side of them.

Each scenario boots the guest once with the devices it needs, runs its guest
script (tests/vm/guest/scenarios/NAME.sh) and checks afterwards what the
robot recorded and what its flash holds, not only the exit statuses. The
serial robot runs on this machine (kaviro-sim serial on a pseudo-terminal
that QEMU wires to the guest's emulated FTDI chip); the USB HID bridge runs
in the guest (kaviro-sim uhid or gadget). One line per scenario, then
"N passed, N failed".

    scenarios.py --build BUILD --cache CACHE [--keep] [NAME...]
    scenarios.py --build BUILD --cache CACHE --shell [--ftdi N]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

from qemu_monitor import monitor_command

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
GUEST = HERE / "guest"

BOOT_TIMEOUT_S = 180  # a whole guest run; TCG on a busy 2-core machine
KVM_PROBE_TIMEOUT_S = 30  # TCG boots in 3 s; a KVM slower than that is not worth it
STANDIN_SERIAL_KERNEL = "write_19200_20100922.bin"
STANDIN_HID_KERNEL = "write_20100628.bin"
KERNEL_BASE = 0xF780
BLOCK = 128

# What each scenario promises, within these limits.
UNPLUG_END_LIMIT_MS = 2000
INTERRUPT_END_LIMIT_MS = 1100


def fnv1a32(data):
    h = 0x811C9DC5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return "%08x" % h


class Context:
    """Paths, the firmware and the stand-in kernels, shared by all scenarios."""

    def __init__(self, build, cache, keep):
        self.build = build.resolve()
        self.cache = cache.resolve()
        self.keep = keep
        self.cli = self.build / "cli" / "kaviro-cli"
        self.sim = self.build / "sim" / "kaviro-sim"
        self.runs = self.cache / "runs"
        self.firmware = SOURCE / "tools" / "sample-firmware.mot"
        self.accel = "tcg"
        if kvm_usable() and probe_kvm(self):
            self.accel = "kvm"
        work = self.runs / "_image"
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir(parents=True)
        subprocess.run([str(self.cli), "image", str(self.firmware), "-o", str(work / "fw.bin")],
                       check=True, stdout=subprocess.DEVNULL)
        self.image = (work / "fw.bin").read_bytes()
        self.blocks = [a for a in range(0, len(self.image), BLOCK)
                       if any(b != 0xFF for b in self.image[a:a + BLOCK])]
        subprocess.run([str(self.sim), "make-kernels", str(work)], check=True,
                       stdout=subprocess.DEVNULL)
        self.kernel_hash = {}
        for name in (STANDIN_SERIAL_KERNEL, STANDIN_HID_KERNEL):
            out = work / (name + ".img")
            # The kernels lie above the flash, in the H8's RAM.
            subprocess.run([str(self.cli), "image", str(work / name), "--flash-size", "0x1000000",
                            "-o", str(out)],
                           check=True, stdout=subprocess.DEVNULL)
            self.kernel_hash[name] = fnv1a32(out.read_bytes()[KERNEL_BASE:])


def kvm_usable():
    # A /dev/kvm without hardware virtualisation behind it (a nested or
    # paravirtual one) aborts QEMU or crawls: only kvm_intel or kvm_amd count.
    return os.access("/dev/kvm", os.R_OK | os.W_OK) and any(
        Path("/sys/module", m).is_dir() for m in ("kvm_intel", "kvm_amd"))


def probe_kvm(context):
    """Whether a guest under KVM gets through a trivial script in time."""
    folder = context.runs / "_kvm"
    shutil.rmtree(folder, ignore_errors=True)
    (folder / "share").mkdir(parents=True)
    (folder / "share" / "run.sh").write_text("true\n")
    guest = Guest(folder, context=context)
    guest.start("kvm")
    return guest.wait(KVM_PROBE_TIMEOUT_S)


class HostRobot:
    """kaviro-sim serial on this machine; QEMU opens its pseudo-terminal."""

    def __init__(self, folder, name, pace):
        self.folder = folder
        self.name = name
        self.record_path = folder / (name + ".json")
        self.flash_path = folder / (name + ".flash")
        port_file = folder / (name + ".port")
        args = [str(CTX.sim), "serial", "--port-file", str(port_file),
                "--record", str(self.record_path), "--flash-dump", str(self.flash_path)]
        if pace:
            args.append("--pace")
        self.log = open(folder / (name + ".log"), "w")
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=self.log)
        end = time.monotonic() + 10
        while not port_file.exists() or not port_file.read_text().strip():
            if time.monotonic() > end or self.process.poll() is not None:
                raise RuntimeError("kaviro-sim serial did not start")
            time.sleep(0.02)
        self.port = port_file.read_text().strip()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()

    def record(self):
        return json.loads(self.record_path.read_text())

    def flash(self):
        return self.flash_path.read_bytes()


class Guest:
    """One boot of the guest: QEMU with the shares, the devices asked for and
    a monitor socket, running /share/run.sh."""

    def __init__(self, folder, robots=(), shell=False, context=None, plugged=True, host_usr=None):
        self.context = context or CTX
        # {host folder under /usr: folder to show in its place}: QEMU runs in a
        # mount namespace of its own where these are bound over the host's.
        self.host_usr = host_usr or {}
        self.folder = folder
        self.share = folder / "share"
        self.monitor_path = folder / "monitor.sock"
        self.robots = list(robots)
        self.plugged = plugged  # False: the robots' cables exist, device_add plugs them in
        self.shell = shell
        self.process = None

    def command(self, accel):
        append = "console=ttyS0 quiet panic=-1" + (" kaviro_shell" if self.shell else "")
        share = "security_model=none,multidevs=remap"
        args = [
            "qemu-system-x86_64", "-nodefaults", "-no-user-config", "-display", "none",
            "-no-reboot", "-serial", "mon:stdio" if self.shell else "stdio", "-m", "512",
            "-accel", accel,
            "-kernel", str(self.context.cache / "vmlinux"),
            "-initrd", str(self.context.cache / "initramfs.cpio"),
            "-append", append,
            "-virtfs", "local,path=/usr,mount_tag=hostusr,readonly=on," + share,
            "-virtfs", "local,path=%s,mount_tag=kaviro,readonly=on,%s" % (self.context.build, share),
            "-virtfs", "local,path=%s,mount_tag=share,%s" % (self.share, share),
            "-monitor", "unix:%s,server=on,wait=off" % self.monitor_path,
            "-device", "qemu-xhci,id=xhci",
        ]
        for index, robot in enumerate(self.robots):
            args += ["-chardev", "serial,id=ftdi%d,path=%s" % (index, robot.port)]
            if self.plugged:
                args += ["-device", ftdi_device(index)]
        if self.host_usr:
            binds = " && ".join('mount --bind "%s" "%s"' % (new, old)
                                for old, new in self.host_usr.items())
            args = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                    binds + ' && exec "$@"', "sh"] + args
        return args

    def start(self, accel=None):
        accel = accel or self.context.accel
        self.console = open(self.folder / "console.log", "w")
        stdin = None if self.shell else subprocess.DEVNULL
        stdout = None if self.shell else self.console
        self.process = subprocess.Popen(self.command(accel), stdin=stdin, stdout=stdout,
                                        stderr=subprocess.STDOUT if not self.shell else None)

    def wait(self, timeout=BOOT_TIMEOUT_S):
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.console.close()
        return (self.share / "guest.rc").exists()

    def monitor(self, command):
        """One command on QEMU's human monitor; returns its answer."""
        return monitor_command(self.monitor_path, command)

    def wait_for_file(self, name, test=lambda text: True, timeout=120):
        path = self.share / name
        end = time.monotonic() + timeout
        while time.monotonic() < end and self.process.poll() is None:
            if path.exists() and test(path.read_text(errors="replace")):
                return True
            time.sleep(0.02)
        return False


def in_write_pass(events):
    """The write is in the middle of writing blocks (as the guest's lib.sh)."""
    return events.count('"text":"Writing the firmware. (') >= 6


def ftdi_device(index, serial=None, socket=None):
    """QEMU's FTDI device wired to robot index; socket pins its port on the bus."""
    device = "usb-serial,bus=xhci.0,chardev=ftdi%d,id=ftdi%d" % (index, index)
    device += ",port=%d" % socket if socket else ""
    return device + (",serial=" + serial if serial else "")


class Run:
    """What a scenario's guest left behind, and the checks on it."""

    def __init__(self, share):
        self.share = share
        self.failures = []
        self.result = {}
        path = share / "result"
        if path.exists():
            for line in path.read_text().splitlines():
                key, _, value = line.partition("=")
                self.result[key] = value
        rc = share / "guest.rc"
        if not rc.exists():
            self.fail("the guest did not finish its script (see console.log)")
        elif rc.read_text().strip() != "0":
            self.fail("the guest script ended with status " + rc.read_text().strip())
        if "error" in self.result:
            self.fail(self.result["error"])

    def fail(self, text):
        self.failures.append(text)

    def check(self, condition, text):
        if not condition:
            self.fail(text)
        return condition

    def text(self, name):
        path = self.share / name
        return path.read_text(errors="replace") if path.exists() else ""

    def events(self, name):
        events = []
        for line in self.text(name + ".out").splitlines():
            try:
                events.append(json.loads(line))
            except ValueError:
                self.fail("%s: a line that is no JSON: %r" % (name, line[:80]))
        return events

    def end(self, name):
        ends = [e for e in self.events(name) if e.get("event") == "end"]
        return ends[-1] if ends else {}

    def exit(self, name):
        value = self.result.get(name + ".exit")
        return int(value) if value not in (None, "") else None

    def expect_exit(self, name, status):
        got = self.exit(name)
        return self.check(got == status, "%s: exit %s, not %d (stderr: %s)"
                          % (name, got, status, self.text(name + ".err").strip()[:300]))

    def expect_end(self, name, **fields):
        """The end event of name carries these stable fields."""
        end = self.end(name)
        wrong = {k: end.get(k) for k, v in fields.items() if end.get(k) != v}
        return self.check(not wrong, "%s: end event with %s, not %s" % (name, wrong, fields))

    def number(self, key):
        value = self.result.get(key, "")
        return int(value) if value.lstrip("-").isdigit() else None


CTX = None  # the Context, once main has made it

# The scenarios, in the order they run.
SCENARIOS = []


def scenario(name, what):
    def register(function):
        SCENARIOS.append((name, what, function))
        return function
    return register


def boot(name, robots=(), during=None, plugged=True, host_usr=None):
    """Boots the guest for scenario name with its script and the given host
    robots (plugged in, or left for during to plug in); during(guest) runs on
    this side while the guest works."""
    folder = CTX.runs / name
    share = folder / "share"
    share.mkdir(parents=True)
    shutil.copy(GUEST / "lib.sh", share / "lib.sh")
    shutil.copy(GUEST / "scenarios" / (name + ".sh"), share / "scenario.sh")
    shutil.copy(CTX.firmware, share / "firmware.mot")
    shutil.copy(SOURCE / "packaging" / "99-kaviro.rules", share / "99-kaviro.rules")
    (share / "run.sh").write_text(". /share/lib.sh\n. /share/scenario.sh\n")
    os.chmod(share, 0o1777)  # the guest's unprivileged user writes here too
    guest = Guest(folder, robots, plugged=plugged, host_usr=host_usr)
    guest.start()
    if during:
        during(guest)
    guest.wait()
    return Run(share)


def check_ready(run, name, device):
    """kaviro-cli check (--json) name found the port or bridge, the kernel
    file and the robot answering in boot mode: ready."""
    run.expect_exit(name, 0)
    items = {e.get("item"): e for e in run.events(name) if e.get("event") == "check"}
    run.check([(item, items.get(item, {}).get("ok")) for item in ("port", "kernel", "robot", "ready")]
              == [("port", 1), ("kernel", 1), ("robot", 1), ("ready", 1)],
              "%s found %s" % (name, [(e.get("item"), e.get("ok")) for e in items.values()]))
    run.check(items.get("port", {}).get("device") == device,
              "%s checked %r, not %s" % (name, items.get("port", {}).get("device"), device))
    run.expect_end(name, result="ready", exit=0)


def check_serial_write(run, robot, name, before=None):
    """The robot's record and flash after a good serial write named name."""
    if not run.expect_exit(name, 0):
        return
    run.expect_end(name, result="written", robot="written", device="/dev/ttyUSB0")
    record = robot.record()
    bauds = [(c["kind"], c["baud"]) for c in record["controlStrings"]]
    expected = (before or []) + [("boot", 230400), ("normal", 19200)]
    run.check(bauds == expected, "control strings at %s, not %s" % (bauds, expected))
    check_stage_speeds(run, record)
    run.check(record["garbledBytes"] == 0,
              "%d bytes reached the H8 at a speed it was not listening at" % record["garbledBytes"])
    run.check(record["kernelPayloadFnv1a"] == CTX.kernel_hash[STANDIN_SERIAL_KERNEL],
              "the boot ROM received another kernel (%s)" % record["kernelPayloadFnv1a"])
    check_blocks_and_flash(run, record, robot.flash())


def check_stage_speeds(run, record):
    """The boot ROM's bytes came at 9600, the kernel's at 19200."""
    speeds = {s["baud"]: s["bytes"] for s in record.get("serialBauds", [])}
    kernel_bytes = 2 + 1024  # the size, the stand-in kernel
    run.check(speeds.get(9600, 0) >= kernel_bytes,
              "only %s bytes at 9600 (the boot stage)" % speeds.get(9600, 0))
    block_bytes = len(CTX.blocks) * (1 + 3 + BLOCK + 1 + 3)
    run.check(speeds.get(19200, 0) >= block_bytes,
              "only %s bytes at 19200 (the kernel stage)" % speeds.get(19200, 0))
    others = sorted(set(speeds) - {9600, 19200, 230400})
    run.check(not others, "bytes at other speeds: %s" % others)


def check_blocks_and_flash(run, record, flash):
    run.check(record["blocksWritten"] == CTX.blocks,
              "blocks written %s, not the %d of the image" % (record["blocksWritten"][:6],
                                                              len(CTX.blocks)))
    run.check(record["blocksVerified"] == CTX.blocks, "not every block verified")
    image = CTX.image
    run.check(flash[:len(image)] == image and all(b == 0xFF for b in flash[len(image):]),
              "the flash does not hold the image")


@scenario("serial-write", "a write through ftdi_sio at the speeds the guest's driver set")
def serial_write(folder):
    robot = HostRobot(folder, "robot", pace=True)
    try:
        run = boot("serial-write", [robot])
    finally:
        robot.stop()
    check_serial_write(run, robot, "write")
    run.check(run.result.get("latency.writing") == "1",
              "the FTDI latency timer was %s ms during the write (before: %s; a real chip starts "
              "at 16), not 1: every one-byte answer would wait that long"
              % (run.result.get("latency.writing"), run.result.get("latency.idle")))
    return run


def serial_ports(run, name):
    return [e for e in run.events(name) if e.get("kind") == "serial"]


@scenario("ports-one", "ports, check -p auto and --port auto with one FTDI device in sysfs")
def ports_one(folder):
    robot = HostRobot(folder, "robot", pace=False)
    try:
        run = boot("ports-one", [robot])
    finally:
        robot.stop()
    run.expect_exit("ports", 0)
    usb = [p for p in serial_ports(run, "ports") if p.get("usbSerial")]
    run.check(len(usb) == 1, "ports lists %d USB-serial devices, not 1" % len(usb))
    if usb:
        p = usb[0]
        run.check((p.get("port"), p.get("vendorId"), p.get("productId"), p.get("driver")) ==
                  ("/dev/ttyUSB0", "0403", "6001", "ftdi_sio"), "ports says %s" % p)
    run.check("USB 0403:6001  driver ftdi_sio" in run.text("ports-text.out"),
              "the text listing lacks the FTDI device's IDs and driver")
    chosen = [e.get("port") for e in run.events("auto") if e.get("event") == "port"]
    run.check(chosen == ["/dev/ttyUSB0"], "--port auto chose %s" % chosen)
    # check -p auto before the write: the robot answered and was not erased.
    check_ready(run, "check", "/dev/ttyUSB0")
    check_serial_write(run, robot, "auto", before=[("boot", 230400), ("normal", 19200)])
    erases = robot.record().get("erases")
    run.check(erases == 1, "the robot was erased %s times, not once (by the write)" % erases)
    return run


@scenario("ports-two", "--port auto refuses two FTDI devices and lists both")
def ports_two(folder):
    robots = [HostRobot(folder, "robot0", pace=False), HostRobot(folder, "robot1", pace=False)]
    try:
        run = boot("ports-two", robots)
    finally:
        for robot in robots:
            robot.stop()
    usb = sorted(p["port"] for p in serial_ports(run, "ports") if p.get("usbSerial"))
    run.check(usb == ["/dev/ttyUSB0", "/dev/ttyUSB1"], "ports lists %s" % usb)
    run.expect_exit("auto", 2)
    run.expect_end("auto", result="failed", robot="untouched", reason="several-ports")
    message = run.text("auto.err")
    run.check("2 USB-serial devices" in message and "/dev/ttyUSB0" in message and
              "/dev/ttyUSB1" in message and "0403:6001" in message,
              "the refusal does not list both devices: %r" % message[:300])
    for robot in robots:
        run.check(robot.record()["serialBytes"] == 0, "%s was written to" % robot.name)
    return run


@scenario("ports-none", "--port auto without any USB-serial device")
def ports_none(folder):
    run = boot("ports-none")
    run.check(not [p for p in serial_ports(run, "ports") if p.get("usbSerial")],
              "ports lists a USB-serial device")
    run.expect_exit("auto", 2)
    run.expect_end("auto", result="failed", robot="untouched", reason="no-port")
    message = run.text("auto.err")
    run.check("no USB-serial device found" in message and "--port" in message,
              "the message does not say that none was found and what to do: %r" % message[:300])
    return run


def check_hid_write(run, name, record, flash, before=0):
    if not run.expect_exit(name, 0):
        return
    run.expect_end(name, result="written", robot="written")
    # The bridge by the hidraw node the link opened.
    device = run.end(name).get("device", "")
    run.check(device.startswith("/dev/hidraw"), "%s: the end names the device %r" % (name, device))
    check_hid_record(run, record, flash, before + 1)


def check_hid_record(run, record, flash, boot_resets):
    """The bridge's record and flash after its last write went well."""
    run.check(record["bootResets"] == boot_resets, "%d resets into boot mode" % record["bootResets"])
    run.check(record["kernelPayloadFnv1a"] == CTX.kernel_hash[STANDIN_HID_KERNEL],
              "the boot ROM received another kernel (%s)" % record["kernelPayloadFnv1a"])
    run.check(record["hidBadReports"] == 0, "%d reports the bridge did not understand"
              % record["hidBadReports"])
    run.check(not record["inBootMode"], "the H8 was left in boot mode")
    check_blocks_and_flash(run, record, flash)


def bridge_files(run, name="bridge"):
    record_path = run.share / (name + ".json")
    if not run.check(record_path.exists(), "kaviro-sim left no record %s.json" % name):
        return None, b""
    return json.loads(record_path.read_text()), (run.share / (name + ".flash")).read_bytes()


SILENT_AFTER = 300  # reports the silent bridge answers (hid-uhid.sh)


def check_silent_bridge(run):
    """A bridge that stopped answering: the write failed at the first report
    without an answer, through hidraw's read time limit, and sent no more."""
    run.expect_exit("silent", 1)
    run.expect_end("silent", result="failed", reason="no-answer")
    record, _ = bridge_files(run, "silent-bridge")
    if record:
        run.check(record["hidExchanges"] == SILENT_AFTER + 1,
                  "the silent bridge got %d reports, not %d" % (record["hidExchanges"],
                                                                 SILENT_AFTER + 1))


def hid_scenario(mode, usb_parent):
    def body(folder):
        run = boot("hid-" + mode)
        run.check(run.exit("bridge") == 0, "kaviro-sim %s ended with %s" % (mode, run.exit("bridge")))
        found = run.events("probe")
        run.check(len(found) == 1, "hid_enumerate found %d bridges" % len(found))
        if found:
            f = found[0]
            serial = "VM-" + mode
            if usb_parent:
                want = (1, 0, "Kaviro", "Virtual robot USB HID bridge", serial)
            else:
                # No USB device above it: hidapi knows the name and the
                # serial number the kernel keeps.
                want = (0, -1, "", "Kaviro Virtual robot USB HID bridge", serial)
            got = (f["busType"], f["interface"], f["manufacturer"], f["product"], f["serialNumber"])
            run.check(got == want, "hid_enumerate says %s, not %s" % (got, want))
        listed = [e for e in run.events("ports") if e.get("kind") == "hid"]
        run.check(len(listed) == 1 and listed[0].get("serialNumber") == "VM-" + mode,
                  "ports lists the bridges %s" % listed)
        record, flash = bridge_files(run)
        if mode == "gadget":
            # check --hid before the write: the robot answered and was not erased.
            check_ready(run, "check", "USB HID")
        if record:
            check_hid_write(run, "write", record, flash, before=1 if mode == "gadget" else 0)
            if mode == "gadget":
                run.check(record.get("erases") == 1, "the robot was erased %s times, not once"
                          % record.get("erases"))
        if mode == "uhid":
            check_silent_bridge(run)
        return run
    return body


scenario("hid-gadget", "check --hid and a USB HID write through a USB gadget's hidraw node")(
    hid_scenario("gadget", usb_parent=True))
scenario("hid-uhid", "a USB HID write through a uhid device's hidraw node; a silent one")(
    hid_scenario("uhid", usb_parent=False))


def check_lost(run, name, device):
    """The write name ended soon after its device went, with exit 1, saying
    which device was lost."""
    run.expect_exit(name, 1)
    run.expect_end(name, result="failed", stage="write", reason="link-lost")
    gone, ended = run.number("gone_ms"), run.number(name + ".end_ms")
    if run.check(gone is not None and ended is not None, "no times of the pull and the end"):
        run.check(ended - gone <= UNPLUG_END_LIMIT_MS,
                  "the write ended %d ms after the device went, not within %d ms"
                  % (ended - gone, UNPLUG_END_LIMIT_MS))
    detail = run.end(name).get("detail", "")
    run.check(device in detail, "the failure does not name %s: %r" % (device, detail[:400]))


@scenario("serial-unplug", "the USB serial device pulled out mid-write, then plugged back in")
def serial_unplug(folder):
    robot = HostRobot(folder, "robot", pace=True)

    def pull_and_replug(guest):
        if not guest.wait_for_file("write.out", in_write_pass):
            return
        guest.monitor("device_del ftdi0")
        if guest.wait_for_file("result", lambda t: "write.exit=" in t):
            time.sleep(0.5)
            guest.monitor("device_add " + ftdi_device(0))

    try:
        run = boot("serial-unplug", [robot], during=pull_and_replug)
    finally:
        robot.stop()
    check_lost(run, "write", "/dev/ttyUSB0")
    check_serial_write(run, robot, "again", before=[("boot", 230400)])
    return run


@scenario("gadget-unplug", "the gadget's controller unbound mid-write, then bound again")
def gadget_unplug(folder):
    run = boot("gadget-unplug")
    check_lost(run, "write", "/dev/hidraw")
    record, flash = bridge_files(run)
    if record:
        check_hid_write(run, "again", record, flash, before=1)
    return run


@scenario("ctrl-c", "SIGINT during the write pass, then the port is free")
def ctrl_c(folder):
    robot = HostRobot(folder, "robot", pace=True)
    try:
        run = boot("ctrl-c", [robot])
    finally:
        robot.stop()
    run.expect_exit("write", 130)
    sent, ended = run.number("int_ms"), run.number("write.end_ms")
    if run.check(sent is not None and ended is not None, "no times of the signal and the end"):
        run.check(ended - sent <= INTERRUPT_END_LIMIT_MS, "the write ended %d ms after SIGINT, "
                  "not within %d ms" % (ended - sent, INTERRUPT_END_LIMIT_MS))
    run.expect_end("write", result="aborted", stage="write", reason="aborted")
    check_serial_write(run, robot, "again", before=[("boot", 230400)])
    return run


def check_watch_results(run, expected):
    """The watch ended with exit 0 after these (robot id, attempt, result,
    serial number) results, in order; the result events."""
    run.expect_exit("watch", 0)
    results = [e for e in run.events("watch") if e.get("event") == "result"]
    run.check([(e.get("robot_id"), e.get("attempt"), e.get("result"), e.get("serial"))
               for e in results] == expected,
              "results %s" % [(e.get("robot_id"), e.get("attempt"), e.get("port"),
                               e.get("result"), e.get("serial")) for e in results])
    run.expect_end("watch", result="written", exit=0, written=len(expected))
    return results


@scenario("watch-hotplug", "write --watch: FTDI devices plugged in, one pulled and plugged back")
def watch_hotplug(folder):
    robots = [HostRobot(folder, "robot%d" % i, pace=False) for i in range(3)]

    def plug_in_turn(guest):
        def results(count):
            return lambda text: text.count('"event":"result"') >= count

        if not guest.wait_for_file("watch.out", lambda t: '"event":"watch"' in t):
            return
        for index in range(2):
            guest.monitor("device_add " + ftdi_device(index, "KAVIRO%d" % index, index + 1))
            if not guest.wait_for_file("watch.out", results(index + 1)):
                return
        # The first robot pulled out and plugged back into its socket: the
        # same robot, written again.
        guest.monitor("device_del ftdi0")
        if not guest.wait_for_file("watch.out", lambda t: '"event":"unplugged"' in t):
            return
        guest.monitor("device_add " + ftdi_device(0, "KAVIRO0", 1))
        if not guest.wait_for_file("watch.out", results(3)):
            return
        guest.monitor("device_add " + ftdi_device(2, "KAVIRO2", 3))

    try:
        run = boot("watch-hotplug", robots, during=plug_in_turn, plugged=False)
    finally:
        for robot in robots:
            robot.stop()
    check_watch_results(run, [(1, 1, "written", "KAVIRO0"), (2, 1, "written", "KAVIRO1"),
                              (1, 2, "written", "KAVIRO0"), (3, 1, "written", "KAVIRO2")])
    for robot, resets in zip(robots, (2, 1, 1)):
        record = robot.record()
        run.check(record["bootResets"] == resets,
                  "%s was reset into boot mode %d times, not %d" %
                  (robot.name, record["bootResets"], resets))
        check_blocks_and_flash(run, record, robot.flash())
    return run


@scenario("watch-hid", "write --watch --hid: a USB HID bridge seen through udev, pulled, plugged back")
def watch_hid(folder):
    run = boot("watch-hid")
    run.check(run.exit("bridge") == 0, "kaviro-sim gadget ended with %s" % run.exit("bridge"))
    results = check_watch_results(run, [(1, 1, "written", "VM-watch"),
                                        (1, 2, "written", "VM-watch")])
    run.check(all(e.get("port", "").startswith("/dev/hidraw") for e in results),
              "the robots' ports %s" % [e.get("port") for e in results])
    unplugged = [e for e in run.events("watch") if e.get("event") == "unplugged"]
    run.check(len(unplugged) == 1, "%d unplugged events" % len(unplugged))
    record, flash = bridge_files(run)
    if record:
        # Blocks and kernel count from the last reset into boot mode: the second write's.
        check_hid_record(run, record, flash, 2)
    return run


@scenario("permissions-serial", "a user outside dialout is told so and how to join it; in it, writes")
def permissions_serial(folder):
    robot = HostRobot(folder, "robot", pace=False)
    try:
        run = boot("permissions-serial", [robot])
    finally:
        robot.stop()
    run.check(run.result.get("tty") == "root:dialout:660",
              "udevd left /dev/ttyUSB0 as %s, not root:dialout:660" % run.result.get("tty"))
    run.expect_end("denied", result="failed", stage="connect", robot="untouched",
                   reason="permission-denied", device="/dev/ttyUSB0")
    for name, message in (("denied", run.end("denied").get("detail", "")),
                          ("denied-text", run.text("denied-text.err"))):
        run.expect_exit(name, 2)
        run.check("/dev/ttyUSB0" in message and "Permission denied" in message and
                  "dialout" in message and "usermod" in message,
                  "%s: the message does not say that the user lacks the group dialout and how to "
                  "join it: %r" % (name, message.strip()[:400]))
    # Only the last write reached the robot: one boot entry, one exit.
    check_serial_write(run, robot, "allowed")
    return run


@scenario("permissions-hid", "without the udev rule the user is told so; with it the seat's user and plugdev write")
def permissions_hid(folder):
    run = boot("permissions-hid")
    run.check(run.result.get("node.before", "").endswith(":600"),
              "the bridge's node was %s before the rule" % run.result.get("node.before"))
    run.expect_end("denied", result="failed", stage="connect", robot="untouched",
                   reason="permission-denied")
    for name, message in (("denied", run.end("denied").get("detail", "")),
                          ("denied-text", run.text("denied-text.err"))):
        run.expect_exit(name, 2)
        run.check("/dev/hidraw" in message and "Permission denied" in message and
                  "99-kaviro.rules" in message,
                  "%s: the message does not say that the udev rule is missing and how to install "
                  "it: %r" % (name, message.strip()[:400]))
    acl = run.text("acl.out")
    run.check("user:user:rw" in acl, "the rule gave the user no access: %r" % acl.strip())
    run.check(run.result.get("node.after") == "root:plugdev:660",
              "the bridge's node was %s after the rule, not root:plugdev:660"
              % run.result.get("node.after"))
    # The seat's user wrote, then a member of plugdev away from the seat.
    run.expect_exit("allowed", 0)
    run.expect_end("allowed", result="written", robot="written")
    record, flash = bridge_files(run)
    if record:
        check_hid_write(run, "plugdev", record, flash, before=1)
    return run


@scenario("host-files", "kaviro files installed on the host (a udev rule, kernel files) stay out of the guest")
def host_files(folder):
    # What installed .debs would leave in the host's /usr, shown to QEMU in a
    # mount namespace of its own (the host itself is not changed): a rule
    # that opens the bridge to everyone, and kernel files where they are looked for.
    rules = folder / "rules.d"
    shutil.copytree("/usr/lib/udev/rules.d", rules)
    (rules / "99-kaviro.rules").write_text(
        'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="1962", ATTRS{idProduct}=="2010", MODE="0666"\n')
    local_share = folder / "local-share"
    if os.path.isdir("/usr/local/share"):
        shutil.copytree("/usr/local/share", local_share, symlinks=True)
    kernels = local_share / "kaviro"
    kernels.mkdir(parents=True, exist_ok=True)
    for name in ("write_19200_20100922.bin", "write_20100628.bin"):
        (kernels / name).write_text("S1130000000102030405060708090A0B0C0D0E0F64\nS9030000FC\n")
    run = boot("host-files", host_usr={"/usr/lib/udev/rules.d": rules,
                                       "/usr/local/share": local_share})
    run.check(run.result.get("rules") == "0",
              "the host's kaviro udev rule reached the guest (%s bytes)" % run.result.get("rules"))
    run.check(run.result.get("share") == "0",
              "the host's /usr/local/share/kaviro reached the guest (%s files)" % run.result.get("share"))
    run.check(run.result.get("node", "").endswith(":600"),
              "the bridge's node was %s: a rule of the host's applied" % run.result.get("node"))
    found = [e.get("path") for e in run.events("ports") if e.get("kind") == "kernel" and e.get("path")]
    run.check(not found, "kernel files of the host's were found: %s" % found)
    return run


def run_scenarios(names):
    passed = failed = 0
    for name, what, function in SCENARIOS:
        if names and name not in names:
            continue
        folder = CTX.runs / name
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        start = time.monotonic()
        try:
            run = function(folder)
            failures = run.failures
        except Exception as error:  # a scenario that cannot even run fails, and the rest go on
            failures = ["%s: %s" % (type(error).__name__, error)]
        seconds = time.monotonic() - start
        if failures:
            failed += 1
            text = "; ".join(failures).replace("\n", " | ")
            print("FAIL %-18s %5.1f s  %s: %s" % (name, seconds, what, text))
            print("     (the guest's files: %s)" % folder)
        else:
            passed += 1
            print("ok   %-18s %5.1f s  %s" % (name, seconds, what))
            if not CTX.keep:
                shutil.rmtree(folder, ignore_errors=True)
        sys.stdout.flush()
    print("%d passed, %d failed" % (passed, failed))
    return failed == 0 and passed > 0


def shell(ftdi):
    """A shell in the guest, with ftdi FTDI devices wired to robots here."""
    folder = CTX.runs / "shell"
    shutil.rmtree(folder, ignore_errors=True)
    share = folder / "share"
    share.mkdir(parents=True)
    shutil.copy(GUEST / "lib.sh", share / "lib.sh")
    shutil.copy(CTX.firmware, share / "firmware.mot")
    shutil.copy(SOURCE / "packaging" / "99-kaviro.rules", share / "99-kaviro.rules")
    robots = [HostRobot(folder, "robot%d" % i, pace=True) for i in range(ftdi)]
    print("guest shell: '. /share/lib.sh' for the helpers; the robots' records are in %s; "
          "'poweroff -f' ends it" % folder)
    guest = Guest(folder, robots, shell=True)
    try:
        guest.start()
        guest.process.wait()
    finally:
        for robot in robots:
            robot.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, required=True, help="the build tree (build/linux)")
    parser.add_argument("--cache", type=Path, required=True, help="what prepare.sh made")
    parser.add_argument("--keep", action="store_true", help="keep the files of passed scenarios")
    parser.add_argument("--list", action="store_true", help="list the scenarios")
    parser.add_argument("--shell", action="store_true", help="a shell in the guest instead")
    parser.add_argument("--ftdi", type=int, default=1, help="with --shell: FTDI devices (0-2)")
    parser.add_argument("names", nargs="*", help="scenarios to run (default: all)")
    args = parser.parse_args()
    if args.list:
        for name, what, _ in SCENARIOS:
            print("%-18s %s" % (name, what))
        return 0
    unknown = set(args.names) - {name for name, _, _ in SCENARIOS}
    if unknown:
        parser.error("no scenario %s (--list lists them)" % ", ".join(sorted(unknown)))
    global CTX
    CTX = Context(args.build, args.cache, args.keep)
    if args.shell:
        shell(args.ftdi)
        return 0
    print("vm: %s, guests under %s" % (CTX.accel.upper(), CTX.runs))
    return 0 if run_scenarios(args.names) else 1


if __name__ == "__main__":
    sys.exit(main())
