#!/usr/bin/env python3
"""The browser scenarios in the QEMU guest, against the kernel's own
drivers: Chromium runs inside the guest, started once, and reaches the
robot's USB-serial port (QEMU's FTDI chip, /dev/ttyUSB0) and its USB HID
bridge (kaviro-sim gadget or uhid, a hidraw node) through its own Web Serial
and WebHID, the devices granted to the page's origin by an enterprise
policy. The scenarios are those of the host (tests/web/scenarios.py); here
the devices are real, so a pulled cable (QEMU's monitor) must end the write
within 2 s and an abort within 1.1 s.

  run_guest.py --web DIR --build DIR --cache DIR [SCENARIO...]
  run_guest.py --web DIR --build DIR --cache DIR --bench N [--split] [--trace FILE]
               [--compare DIR]

--cache is the folder tests/vm/prepare.sh made (the guest's kernel and
initramfs), --build the native build (kaviro-sim, kaviro-cli), --web the
built page. --bench N times N alternated pairs of the same paced 24 KiB
serial write, from the browser and from kaviro-cli, both in the guest.
--compare DIR adds a second built page (another version of web/), served
beside the first and timed in the same rounds. --split first makes one
more browser write with the page's own tally of where its time goes
(web/link.js), --trace FILE one of 4 KiB under Chromium's tracing (its
JSON, for bench/trace_split.py; FILE.compared for the second page);
neither is timed.
"""

import argparse
import json
import os
import pathlib
import queue
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(SOURCE / 'bench'))
sys.path.append(str(SOURCE / 'tests' / 'vm'))  # after this folder: both have a scenarios.py

import class_guest  # noqa: E402
import run_host  # noqa: E402
import scenarios  # noqa: E402
from guest_robots import HidSim, SerialSim  # noqa: E402
from qemu_monitor import monitor_command  # noqa: E402

GUEST_PORT = 8765  # guest_driver.py serves the page here; the policy names this origin
START_TIMEOUT_S = 1200  # boot, udev and Chromium's start under TCG on a busy machine
BENCH_KIB = 24
BENCH_ROBOT = ('--pace', '--erase-ms', '100', '--program-ms', '7')
FTDI_IDS = (0x0403, 0x6001)  # QEMU's usb-serial
BRIDGE_IDS = (0x1962, 0x2010)

# file:/// grants them to pages opened from files too: the one-file
# kaviro-web.html (docs/WEB.md).
POLICY = {
    'SerialAllowUsbDevicesForUrls': [{
        'devices': [{'vendor_id': FTDI_IDS[0], 'product_id': FTDI_IDS[1]}],
        'urls': [f'http://127.0.0.1:{GUEST_PORT}', 'file:///']}],
    'WebHidAllowDevicesForUrls': [{
        'devices': [{'vendor_id': BRIDGE_IDS[0], 'product_id': BRIDGE_IDS[1]}],
        'urls': [f'http://127.0.0.1:{GUEST_PORT}', 'file:///']}],
}

# The guest's script: Chromium's needs (loopback, /etc, udev for Web Serial,
# the policy), then the driver. /usr is mounted again with cache=loose:
# Chromium reads a great deal from it.
RUN_SH = '''\
export HOME=/root PATH=/bin:/usr/bin:/usr/sbin:/sbin
umount /usr && mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose hostusr /usr
ifconfig lo 127.0.0.1 up
mount -t tmpfs tmpfs /dev/shm
cp -r /share/etc/. /etc/
mkdir -p /etc/chromium/policies/managed /root
cp /share/policy.json /etc/chromium/policies/managed/kaviro.json
systemd-udevd --daemon
udevadm trigger --action=add
udevadm settle
python3 /share/driver/guest_driver.py --root /share/root --channel /dev/ttyS1
'''


class Channel:
    """The line channel to guest_driver.py (the guest's ttyS1)."""

    def __init__(self, path, process):
        deadline = time.monotonic() + 30
        while True:
            try:
                self.socket = socket.socket(socket.AF_UNIX)
                self.socket.connect(str(path))
                break
            except OSError:
                if time.monotonic() > deadline or process.poll() is not None:
                    raise RuntimeError('QEMU did not open the channel')
                time.sleep(0.05)
        self.lock = threading.Lock()
        self.next_id = 1
        self.waiting = {}
        self.ready = queue.Queue()
        self.listeners = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buffer = b''
        while True:
            chunk = self.socket.recv(65536)
            if not chunk:
                break
            buffer += chunk
            while b'\n' in buffer:
                line, buffer = buffer.split(b'\n', 1)
                try:
                    message = json.loads(line)
                except ValueError:
                    continue  # the kernel's own words before the driver took the line
                if 'ready' in message:
                    self.ready.put(message)
                elif 'progress' in message:
                    for listener in list(self.listeners):
                        listener(message['progress'])
                elif 'id' in message:
                    waiter = self.waiting.pop(message['id'], None)
                    if waiter:
                        waiter.put(message)
        for waiter in list(self.waiting.values()):
            waiter.put({'error': 'the guest closed the channel'})

    def call(self, op, wait_s=120, **fields):
        waiter = queue.Queue()
        with self.lock:
            ident = self.next_id
            self.next_id += 1
            self.waiting[ident] = waiter
            self.socket.sendall(json.dumps({'id': ident, 'op': op, **fields}).encode() + b'\n')
        try:
            answer = waiter.get(timeout=wait_s)
        except queue.Empty:
            raise RuntimeError(f'{op}: no answer from the guest in {wait_s} s') from None
        if 'error' in answer:
            raise RuntimeError(f'{op} in the guest: {answer["error"]}')
        return answer['result']


class RemotePage:
    """A page of the guest's Chromium, as cdp.Page offers it."""

    def __init__(self, rig, number):
        self.rig = rig
        self.number = number

    def evaluate(self, expression, timeout=60):
        return self.rig.channel.call('evaluate', wait_s=timeout + 10, page=self.number,
                                     expression=expression, timeout=timeout)

    def send(self, method, params=None, timeout=60):
        return self.rig.channel.call('send', wait_s=timeout, page=self.number, method=method,
                                     params=params or {})

    def goto(self, url, timeout=60):
        self.send('Page.navigate', {'url': url})
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.evaluate("location.href === %s && document.readyState === 'complete'"
                             % json.dumps(url)):
                return
            time.sleep(0.1)
        raise RuntimeError(f'{url} did not load in {timeout} s')

    def wait_until(self, expression, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.05)
        raise RuntimeError(f'not true within {timeout} s: {expression}')

    @property
    def console(self):
        return [tuple(entry) for entry in self.rig.channel.call('page_log', page=self.number)['console']]

    @property
    def requests(self):
        return self.rig.channel.call('page_log', page=self.number)['requests']

    def close(self):
        self.rig.channel.call('close_page', page=self.number)


class RemoteBrowser:
    def __init__(self, rig):
        self.rig = rig

    def new_page(self, url):
        return RemotePage(self.rig, self.rig.channel.call('new_page', url=url))


class SerialRobot(SerialSim):
    """kaviro-sim serial on this machine, plugged into the guest as QEMU's
    USB-serial device through the monitor, as a cable would be."""

    def __init__(self, rig, number, args, pull_during):
        super().__init__(rig, f'serial-{number}', args)
        self.number = number
        self.plugged = False
        self.pulled_at = None
        self.plug()
        self.link_js = '(await navigator.serial.getPorts())[0]'
        self.listener = None
        if pull_during:
            self.watch_for_pull(pull_during)

    def plug(self):
        self.rig.monitor(f'device_add usb-serial,bus=xhci.0,chardev={self.chardev},'
                         f'id=ftdi{self.number}')
        self.plugged = True
        self.rig.wait_for_path('/dev/ttyUSB0', True)
        # Web Serial has it once udev has told Chromium.
        self.rig.settle()
        self.rig.page.wait_until('navigator.serial.getPorts().then(ports => ports.length > 0)',
                                 timeout=120)

    def pull(self):
        if self.plugged:
            self.pulled_at = time.monotonic()
            self.rig.monitor(f'device_del ftdi{self.number}')
            self.plugged = False

    def pulled_to_end_ms(self, run):
        """From the monitor's device_del to the write's end event, both as
        this side saw them: what a user who pulls the cable waits."""
        if self.pulled_at is None or self.rig.ended_at is None:
            return None
        return (self.rig.ended_at - self.pulled_at) * 1000

    def watch_for_pull(self, stage):
        """Pulls the cable at the sixth block of the stage's statuses."""
        seen = []

        def listen(event):
            if event.get('stage') == stage and event.get('event') == 'status':
                seen.append(event)
                if len(seen) == 6:
                    threading.Thread(target=self.pull, daemon=True).start()
        self.listener = listen
        self.rig.channel.listeners.append(listen)

    def stop(self):
        if self.listener:
            self.rig.channel.listeners.remove(self.listener)
            self.listener = None
        self.pull()
        self.rig.wait_for_path('/dev/ttyUSB0', False)
        self.rig.settle()
        self.close()


class HidRobot(HidSim):
    """kaviro-sim's USB HID bridge in the guest: a USB gadget (or uhid)."""

    def __init__(self, rig, number, args, kind):
        super().__init__(rig, f'hid-{number}', kind, args)
        self.link_js = ('(await navigator.hid.getDevices()).find(d => d.vendorId === 0x1962 '
                        '&& d.productId === 0x2010)')
        rig.page.wait_until(f'(async () => !!({self.link_js}))()', timeout=60)


class GuestRig:
    real_devices = True

    def fixture(self, name):
        return f'/share/root/fixtures/{name}'

    @staticmethod
    def file_url(name):
        return f'file:///share/root/{name}'

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.build = pathlib.Path(args.build).resolve()
        cache = pathlib.Path(args.cache).resolve()
        self.share = work / 'share'
        root = self.share / 'root'
        shutil.copytree(args.web, root)
        for name in ('harness.html', 'stand_ins.js'):
            shutil.copy(HERE / name, root)
        fixtures = root / 'fixtures'
        fixtures.mkdir()
        firmware = SOURCE / 'tools' / scenarios.FIRMWARE
        shutil.copy(firmware, fixtures)
        run_host.make_fixtures(self.build, fixtures)
        image = work / 'image.bin'
        subprocess.run([str(self.build / 'cli' / 'kaviro-cli'), 'image', str(firmware),
                        '-o', str(image)], check=True, stdout=subprocess.DEVNULL)
        self.image = image.read_bytes()
        self.url = f'http://127.0.0.1:{GUEST_PORT}'
        driver = self.share / 'driver'
        driver.mkdir()
        for name in ('guest_driver.py', 'cdp.py'):
            shutil.copy(HERE / name, driver)
        (self.share / 'etc').mkdir()
        shutil.copytree('/etc/fonts', self.share / 'etc' / 'fonts')
        (self.share / 'etc' / 'hosts').write_text('127.0.0.1 localhost\n')
        (self.share / 'policy.json').write_text(json.dumps(POLICY))
        (self.share / 'run.sh').write_text(RUN_SH)
        os.chmod(self.share, 0o1777)
        self.monitor_path = work / 'monitor.sock'
        channel_path = work / 'channel.sock'
        share = 'security_model=none,multidevs=remap'
        accel = 'kvm' if args.kvm else 'tcg,thread=multi'
        command = [
            'qemu-system-x86_64', '-nodefaults', '-no-user-config', '-display', 'none',
            '-no-reboot', '-serial', 'stdio', '-m', '2048', '-smp', '2', '-accel', accel,
            '-kernel', str(cache / 'vmlinux'), '-initrd', str(cache / 'initramfs.cpio'),
            '-append', 'console=ttyS0 quiet panic=-1',
            '-chardev', f'socket,id=channel,path={channel_path},server=on,wait=off',
            '-device', 'isa-serial,chardev=channel',
            '-virtfs', 'local,path=/usr,mount_tag=hostusr,readonly=on,' + share,
            '-virtfs', f'local,path={self.build},mount_tag=kaviro,readonly=on,{share}',
            '-virtfs', f'local,path={self.share},mount_tag=share,{share}',
            '-monitor', f'unix:{self.monitor_path},server=on,wait=off',
            '-device', 'qemu-xhci,id=xhci',
        ]
        self.console = open(work / 'console.log', 'w')
        self.qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.console,
                                     stderr=subprocess.STDOUT)
        started = time.monotonic()
        self.channel = Channel(channel_path, self.qemu)
        try:
            ready = self.channel.ready.get(timeout=START_TIMEOUT_S)
        except queue.Empty:
            raise RuntimeError('the guest did not start Chromium in time (see '
                               f'{work}/console.log and {self.share}/chromium.log)') from None
        self.started_s = time.monotonic() - started
        self.chromium_s = ready.get('seconds')
        self.page = RemotePage(self, 0)
        self.browser = RemoteBrowser(self)
        # When the last write's end event reached this side.
        self.ended_at = None
        self.channel.listeners.append(self.on_progress)
        self.robots = 0
        self.notes = [f'guest up in {self.started_s:.0f} s, Chromium and the harness '
                      f'{self.chromium_s} s of it']

    def on_progress(self, event):
        if event.get('event') == 'end':
            self.ended_at = time.monotonic()

    def monitor(self, command):
        """One command on QEMU's human monitor; returns its answer."""
        answer = monitor_command(self.monitor_path, command)
        lines = [line for line in answer.splitlines()[1:] if not line.startswith('(qemu)')]
        if any('rror' in line for line in lines):
            raise RuntimeError(f'QEMU monitor: {command}: {" ".join(lines)}')
        return answer

    def settle(self):
        """Waits until udev has handled every event (and told Chromium)."""
        self.channel.call('wait', process=self.channel.call('spawn', argv=['udevadm', 'settle']))

    def wait_for_path(self, path, present, timeout=120):
        """Waits until the guest has path (or no longer has it)."""
        deadline = time.monotonic() + timeout
        while self.channel.call('exists', path=path) != present:
            if time.monotonic() > deadline:
                raise RuntimeError(f'{path} {"did not come" if present else "stayed"} '
                                   f'in {timeout} s')
            time.sleep(0.1)

    def serial_robot(self, *args, pull_during=None):
        self.robots += 1
        return SerialRobot(self, self.robots, args, pull_during)

    def hid_robot(self, *args):
        self.robots += 1
        return HidRobot(self, self.robots, args, self.args.hid)

    def close(self):
        try:
            self.channel.call('quit', wait_s=60)
        except RuntimeError:
            pass
        try:
            self.qemu.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.qemu.kill()
            self.qemu.wait()
        self.console.close()


TRACE_KIB = 4  # 261 exchanges, and a trace of a few MB to carry out of the guest
# Few categories: each one slows the traced write down further under TCG.
TRACE_CATEGORIES = ['blink.user_timing', 'toplevel', 'mojom', 'v8.execute']
COMPARED = 'compared'  # the folder of the page --compare names, under the served root


def bench_write(rig, page, link_js, firmware):
    """One browser write from page, which passes only its end to this side:
    the statuses' trips through the DevTools channel are the rig's, not the
    page's."""
    options = {'firmware': firmware, 'kernel': scenarios.SERIAL_KERNEL, 'lang': 'en',
               'forward': 'end'}
    # The page in front: with two pages open, the other one is a hidden tab.
    page.send('Page.bringToFront')
    return page.evaluate(
        f'(async () => runWrite({{ link: await ({link_js}), ...{json.dumps(options)} }}))()',
        timeout=600)


def split_write(rig, page, who):
    """One browser write with the page's tally of its time (web/link.js)."""
    robot = rig.serial_robot(*BENCH_ROBOT)
    page.evaluate('globalThis.kaviroLinkTimes = {}; true')
    run = bench_write(rig, page, robot.link_js, 'bench.mot')
    times = page.evaluate('(() => { const t = globalThis.kaviroLinkTimes; '
                          'delete globalThis.kaviroLinkTimes; return t; })()')
    robot.stop()
    end = run['result']
    print(f'split {who}: {end.get("ms")} ms, {end.get("result")} {end.get("reason", "")}, '
          f'{json.dumps(times)}', flush=True)


def trace_write(rig, page, path):
    """One 4 KiB browser write under Chromium's tracing."""
    robot = rig.serial_robot(*BENCH_ROBOT)
    rig.channel.call('trace_start', categories=TRACE_CATEGORIES)
    run = bench_write(rig, page, robot.link_js, 'trace.mot')
    size = rig.channel.call('trace_end', wait_s=900, path='/share/trace.json')
    robot.stop()
    shutil.copy(rig.share / 'trace.json', path)
    print(f'trace: {run["result"].get("ms")} ms, {run["result"].get("result")}, '
          f'{size} bytes in {path}', flush=True)


def cli_write(rig, name):
    started = time.monotonic()
    process = rig.channel.call(
        'spawn', argv=['/kaviro/cli/kaviro-cli', 'write', '/share/root/fixtures/bench.mot',
                       '--port', '/dev/ttyUSB0', '--kernel-dir', '/share/root/fixtures',
                       '--json', '--lang', 'en'],
        log=f'/share/{name}.out')
    status = rig.channel.call('wait', wait_s=600, process=process)
    whole = (time.monotonic() - started) * 1000
    lines = (rig.share / f'{name}.out').read_text().splitlines()
    end = json.loads(lines[-1]) if lines else {}
    end['status'] = status
    return end, whole


def bench(rig, rounds, split=False, trace=None, compare=None):
    """The same paced 24 KiB serial write from the browser and from
    kaviro-cli in the guest, alternated (with --compare a second build of
    the page too, each round in another order); the write's own time (the
    end event's ms) and the whole of it as its caller sees it."""
    import write_bench
    data = write_bench.firmware_bytes(BENCH_KIB * 1024, 1)
    root = rig.share / 'root'
    write_bench.write_mot(root / 'fixtures' / 'bench.mot', data)
    write_bench.write_mot(root / 'fixtures' / 'trace.mot', data[:TRACE_KIB * 1024])
    pages = {'browser': rig.page}
    if compare:
        shutil.copytree(compare, root / COMPARED)
        for name in ('harness.html', 'stand_ins.js'):
            shutil.copy(HERE / name, root / COMPARED)
        shutil.copytree(root / 'fixtures', root / COMPARED / 'fixtures')
        pages[COMPARED] = rig.browser.new_page(f'{rig.url}/{COMPARED}/harness.html')
        pages[COMPARED].wait_until('window.harnessReady === true', timeout=600)
    # Untimed: the first write of a page compiles the module, and for the
    # first minutes after its start Chromium loads a hidden page of its own
    # (its omnibox's), which under TCG takes both CPUs for half a minute.
    for page in pages.values():
        robot = rig.serial_robot(*BENCH_ROBOT)
        bench_write(rig, page, robot.link_js, 'trace.mot')
        robot.stop()
    if trace:
        for who, page in pages.items():
            trace_write(rig, page, trace if who == 'browser' else f'{trace}.{who}')
    if split:
        for who, page in pages.items():
            split_write(rig, page, who)
    order = [*pages, 'cli']
    times = {who: [] for who in order}
    for round_ in range(rounds):
        turn = order[round_ % len(order):] + order[:round_ % len(order)]
        for who in turn if round_ % 2 == 0 else reversed(turn):
            robot = rig.serial_robot(*BENCH_ROBOT)
            if who == 'cli':
                end, whole = cli_write(rig, f'cli-{round_}')
            else:
                run = bench_write(rig, pages[who], robot.link_js, 'bench.mot')
                end = run['result']
                whole = run['ended'] - run['started']
            robot.stop()
            flash = robot.flash()
            good = end.get('result') == 'written' and flash and flash[:len(data)] == data
            times[who].append((end.get('ms'), whole, good))
            failure = '' if good else \
                f' FAILED: {end.get("result")} {end.get("reason")} {end.get("detail")} {end.get("text")}'
            print(f'{who:8} {end.get("ms")} ms (whole {whole:.0f} ms){failure}', flush=True)
    medians = {}
    for who, runs in times.items():
        good = [ms for ms, _, ok in runs if ok]
        if good:
            medians[who] = statistics.median(good)
            print(f'{who}: median {medians[who]:.0f} ms of {len(good)} good writes '
                  f'({min(good)} to {max(good)})')
    for who in pages:
        if who in medians and 'cli' in medians:
            print(f'{who} / cli: {medians[who] / medians["cli"]:.3f}')
    return all(ok for runs in times.values() for _, _, ok in runs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--web', required=True)
    parser.add_argument('--build', required=True)
    parser.add_argument('--cache', required=True)
    parser.add_argument('--hid', choices=('gadget', 'uhid'), default='gadget',
                        help='the HID bridge: a USB gadget (default) or uhid')
    parser.add_argument('--kvm', action='store_true')
    parser.add_argument('--bench', type=int, default=0, metavar='PAIRS')
    parser.add_argument('--split', action='store_true')
    parser.add_argument('--trace', metavar='FILE')
    parser.add_argument('--compare', metavar='DIR', help='a second built page for --bench')
    parser.add_argument('--keep', action='store_true')
    parser.add_argument('names', nargs='*')
    args = parser.parse_args()
    if not (pathlib.Path(args.web) / 'kaviro_core.wasm').exists():
        print(f'web: {args.web} holds no built page', file=sys.stderr)
        return 2
    work = pathlib.Path(tempfile.mkdtemp(prefix='kaviro-web-guest-'))
    failed = 0
    rig = None
    try:
        rig = GuestRig(args, work)
        if args.bench:
            failed = 0 if bench(rig, args.bench, args.split, args.trace,
                                   args.compare) else 1
        else:
            every = {**scenarios.ALL, **scenarios.GUEST_ONLY, **class_guest.SCENARIOS}
            names = args.names or list(every)
            for name in names:
                started = time.monotonic()
                try:
                    problems = every[name](rig)
                except Exception:
                    problems = [traceback.format_exc()]
                seconds = time.monotonic() - started
                print(f'{"FAIL" if problems else "ok  "} {name} ({seconds:.1f} s)', flush=True)
                for problem in problems:
                    print(f'     {problem}')
                failed += bool(problems)
            print(f'{len(names) - failed} passed, {failed} failed')
        for note in rig.notes:
            print(f'     {note}')
    except Exception:
        traceback.print_exc()
        failed = 1
    finally:
        if rig:
            rig.close()
        if failed or args.keep:
            print(f'work folder: {work}')
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
