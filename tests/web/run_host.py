#!/usr/bin/env python3
"""The browser scenarios on this host (tests/web/scenarios.py): one headless
Chromium for all of them, the page's files served from 127.0.0.1, and the
robots' links through the stand-in devices of stand_ins.js, since the host
has no USB devices: a stand-in serial port carries its bytes to kaviro-sim
on a pseudo-terminal, a stand-in HID device its reports to the robot's USB
bridge behind kaviro-hid-robot-pipe. The guest stage runs the same
scenarios against the real devices.

  run_host.py --web DIR --build DIR [--module-api-only] [SCENARIO...]

DIR of --web is the built web folder (build/wasm/web), --build the native
build (kaviro-sim, kaviro-cli, kaviro-hid-robot-pipe). Exit status 0 when
every scenario passed, 1 otherwise, 77 when the web folder is not built.
"""

import argparse
import functools
import http.server
import json
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.path.insert(0, str(HERE))

import bridge  # noqa: E402
import class_host  # noqa: E402
import module_host  # noqa: E402
import cdp  # noqa: E402
import page_host  # noqa: E402
import scenarios  # noqa: E402
from sim_folder import SimFolder  # noqa: E402


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(root):
    server = http.server.ThreadingHTTPServer(
        ('127.0.0.1', 0), functools.partial(QuietHandler, directory=str(root)))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f'http://127.0.0.1:{server.server_address[1]}'


class SerialRobot(SimFolder):
    """kaviro-sim serial on a pseudo-terminal, behind a stand-in port."""

    def __init__(self, rig, number, args):
        self.dir = rig.work / f'serial-{number}'
        self.dir.mkdir()
        port_file = self.dir / 'port'
        self.process = subprocess.Popen(
            [str(rig.build / 'sim' / 'kaviro-sim'), 'serial', '--port-file', str(port_file),
             '--record', str(self.dir / 'record.json'), '--flash-dump', str(self.dir / 'flash.bin'),
             *args], stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not port_file.exists():
            if time.monotonic() > deadline:
                raise RuntimeError('kaviro-sim gave no port')
            time.sleep(0.02)
        self.number = number
        self.port_path = port_file.read_text().strip()
        rig.bridge.serial[number] = bridge.SerialEnd(rig.page, number, self.port_path)
        self.link_js = f'new StandInSerialPort({number})'

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=10)

    @staticmethod
    def pulled_to_end_ms(run):
        """From the moment the page's port went to the end of the write."""
        return None if run['lostAt'] is None else run['ended'] - run['lostAt']


class HidRobot(SimFolder):
    """The robot's USB HID bridge behind kaviro-hid-robot-pipe."""

    def __init__(self, rig, number, args):
        self.dir = rig.work / f'hid-{number}'
        self.dir.mkdir()
        self.end = bridge.HidEnd(rig.page, number, str(rig.build / 'tests' / 'web' /
                                                       'kaviro-hid-robot-pipe'),
                                 ['--record', str(self.dir / 'record.json'),
                                  '--flash-dump', str(self.dir / 'flash.bin'), *args])
        rig.bridge.hid[number] = self.end
        self.link_js = f'new StandInHidDevice({number})'

    def stop(self):
        self.end.finish()


def make_fixtures(build, fixtures):
    """The stand-in kernels, and a file under a kernel's name that is none."""
    subprocess.run([str(build / 'sim' / 'kaviro-sim'), 'make-kernels', str(fixtures)],
                   check=True, stdout=subprocess.DEVNULL)
    (fixtures / 'broken').mkdir()
    (fixtures / 'broken' / scenarios.HID_KERNEL).write_text('S1130000000102030405060708090A0B0C0D0E0F74\n')
    # The sample firmware with one record's checksum wrong (its third line).
    lines = (SOURCE / 'tools' / scenarios.FIRMWARE).read_text().splitlines(keepends=True)
    third = lines[2].rstrip('\r\n')
    wrong = '0' if third[-1] != '0' else '1'
    lines[2] = third[:-1] + wrong + lines[2][len(third):]
    (fixtures / 'damaged.mot').write_text(''.join(lines))


class HostRig:
    real_devices = False

    def fixture(self, name):
        return self.fixtures / name

    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.build = pathlib.Path(args.build).resolve()
        self.firmware_path = SOURCE / 'tools' / scenarios.FIRMWARE
        root = work / 'root'
        shutil.copytree(args.web, root)
        for name in ('harness.html', 'stand_ins.js'):
            shutil.copy(HERE / name, root / name)
        fixtures = root / 'fixtures'
        fixtures.mkdir()
        shutil.copy(self.firmware_path, fixtures)
        make_fixtures(self.build, fixtures)
        self.fixtures = fixtures
        image = work / 'image.bin'
        subprocess.run([str(self.build / 'cli' / 'kaviro-cli'), 'image', str(self.firmware_path),
                        '-o', str(image)], check=True, stdout=subprocess.DEVNULL)
        self.image = image.read_bytes()
        self.server, self.url = serve(root)
        self.browser = cdp.Browser(work / 'profile', log=open(work / 'chromium.log', 'w'))
        self.page = self.browser.new_page(f'{self.url}/harness.html')
        self.page.wait_until('window.harnessReady === true')
        self.bridge = bridge.Bridge(self.page)
        self.robots = 0
        self.notes = []

    def serial_robot(self, *args, pull_during=None):
        self.robots += 1
        # A pulled cable: kaviro-sim closes its end in the middle of the
        # write pass of the sample firmware, as a cable that comes out.
        if pull_during == 'write':
            args = (*args, '--fault', 'unplug-after=4000')
        return SerialRobot(self, self.robots, args)

    def hid_robot(self, *args):
        self.robots += 1
        return HidRobot(self, self.robots, args)

    def close(self):
        self.bridge.close()
        self.page.close()
        self.browser.close()
        self.server.shutdown()


def free_port():
    with socket.socket() as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def package(rig):
    """The release's kaviro-web-VERSION.zip, unpacked and served by
    python3 -m http.server as the README says: the page works from it."""
    problems = scenarios.Problems()
    config = pathlib.Path(rig.args.web).parent / 'CPackConfig.cmake'
    out = rig.work / 'package'
    made = subprocess.run(['cpack', '--config', str(config), '-B', str(out)],
                          capture_output=True, text=True)
    if not problems.expect(made.returncode == 0, f'cpack: {made.stdout}{made.stderr}'):
        return problems
    zips = sorted(out.glob('kaviro-web-*.zip'))
    if not problems.expect(len(zips) == 1, f'packages: {zips}'):
        return problems
    with zipfile.ZipFile(zips[0]) as archive:
        archive.extractall(out / 'unpacked')
    folder = out / 'unpacked' / zips[0].stem
    for name in ('index.html', 'kaviro.js', 'link.js', 'page.js', 'kaviro_core.js',
                 'kaviro_core.wasm', 'kaviro_core_jspi.js', 'kaviro_core_jspi.wasm', 'sw.js', 'manifest.webmanifest', 'icons/kaviro.svg',
                 'icons/kaviro-192.png', 'icons/kaviro-512.png', 'kaviro-web.html', 'README.md',
                 'docs/WEB.md', 'docs/WEB.ja.md', 'module/package.json', 'module/kaviro.js',
                 'module/kaviro.d.ts', 'module/kaviro_core.wasm', 'module/kaviro_core_jspi.wasm',
                 'module/README.md', 'module/LICENSE'):
        problems.expect((folder / name).is_file(), f'the package lacks {name}')
    for name in ('harness.html', 'stand_ins.js'):
        problems.expect(not (folder / name).exists(), f'the package holds the test file {name}')
    port = free_port()
    server = subprocess.Popen([sys.executable, '-m', 'http.server', '--bind', '127.0.0.1',
                               str(port)], cwd=folder, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        url = f'http://127.0.0.1:{port}'
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(('127.0.0.1', port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        view = rig.browser.new_page(f'{url}/index.html')
        try:
            view.wait_until('window.kaviroPageReady === true')
            document = view.send('DOM.getDocument')['root']['nodeId']
            node = view.send('DOM.querySelector',
                             {'nodeId': document, 'selector': '#firmware-input'})
            view.send('DOM.setFileInputFiles', {'files': [str(rig.firmware_path)],
                                                'nodeId': node['nodeId']})
            shown = view.wait_until("document.getElementById('image').textContent")
            problems.expect('0x000400-0x0017FF' in shown, f'the image view: {shown!r}')
            errors = [text for level, text in view.console if level in ('error', 'exception')]
            problems.equal(errors, [], 'errors in the page')
        finally:
            view.close()
    finally:
        server.terminate()
        server.wait(timeout=10)
    return problems


def damaged(rig):
    """A firmware file with a wrong checksum: the page's image report and a
    write refuse it as kaviro-cli does, naming the line, before the robot is
    touched."""
    problems = scenarios.Problems()
    image = rig.page.evaluate(
        '(async () => kaviro.loadImage(await fixture("damaged.mot"), { name: "damaged.mot" }))()')
    problems.equal(image.get('error'), 'firmware-damaged', 'loadImage error')
    problems.expect('3' in image.get('error_en', ''), f'the line is not named: {image!r}')
    robot = rig.serial_robot()
    run = scenarios.run_write(rig, robot.link_js, firmware='damaged.mot')
    robot.stop()
    end = run['result']
    problems.equal(end.get('reason'), 'firmware-damaged', 'write reason')
    problems.equal(end.get('exit'), 2, 'write exit')
    problems.equal(end.get('robot'), 'untouched', 'robot state')
    problems.equal(robot.record().get('serialBytes'), 0, 'bytes the robot received')
    # kaviro-cli's way past a wrong checksum is an option the page does not have.
    for what, said in (('the image report', image), ('the write\'s end', end)):
        problems.expect('--ignore-checksums' not in json.dumps(said, ensure_ascii=False),
                        f'{what} offers an option of kaviro-cli: {said!r}')
    # A kernel file that is none: named as the user chose it, not by the
    # folder the module keeps it in.
    robot = rig.serial_robot()
    run = scenarios.run_write(rig, robot.link_js, kernel=f'broken/{scenarios.HID_KERNEL}')
    robot.stop()
    end = run['result']
    problems.equal(end.get('reason'), 'kernel-file-missing', 'a broken kernel: reason')
    said = json.dumps(end, ensure_ascii=False)
    problems.expect(f"'{scenarios.SERIAL_KERNEL}' cannot be used" in said and '/kernels' not in said,
                    f'a broken kernel: {said}')
    return problems


def without_jspi(rig):
    """A browser without JavaScript Promise Integration (Chromium before 137,
    a Chromebook on an older long-term channel): the page runs the Asyncify
    build of the core, and it writes, is aborted and writes again."""
    problems = scenarios.Problems()
    problems.equal(rig.page.evaluate("typeof WebAssembly.Suspending"), 'function',
                   'JSPI in this Chromium (the other scenarios run its core)')
    view = rig.browser.new_page('about:blank')
    link = bridge.Bridge(view)
    saved = rig.page, rig.bridge
    try:
        view.send('Page.addScriptToEvaluateOnNewDocument',
                  {'source': 'delete WebAssembly.Suspending; delete WebAssembly.promising;'})
        view.goto(f'{rig.url}/harness.html')
        view.wait_until('window.harnessReady === true')
        rig.page, rig.bridge = view, link
        problems.equal(view.evaluate('kaviro.CORE_FILE'), 'kaviro_core.wasm', 'the core the page runs')
        problems += scenarios.serial_write(rig)
        problems += scenarios.aborted(rig)
    finally:
        rig.page, rig.bridge = saved
        link.close()
        view.close()
    return problems


HOST_ONLY = {'package': package, 'damaged': damaged, 'without-jspi': without_jspi, **page_host.SCENARIOS, **class_host.SCENARIOS,
             **module_host.SCENARIOS}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--web', required=True)
    parser.add_argument('--build', required=True)
    parser.add_argument('--keep', action='store_true', help='keep the work folder')
    parser.add_argument('--module-api-only', action='store_true',
                        help='the scenarios of scenarios.py and the package, not the page\'s own')
    parser.add_argument('names', nargs='*')
    args = parser.parse_args()
    if not (pathlib.Path(args.web) / 'kaviro_core.wasm').exists():
        print(f'web: {args.web} holds no built page (cmake --preset wasm && '
              'cmake --build --preset wasm)', file=sys.stderr)
        return 77
    every = {**scenarios.ALL, **HOST_ONLY}
    names = args.names or ([*scenarios.ALL, 'package'] if args.module_api_only else list(every))
    work = pathlib.Path(tempfile.mkdtemp(prefix='kaviro-web-'))
    rig = HostRig(args, work)
    failed = 0
    try:
        for name in names:
            started = time.monotonic()
            try:
                problems = every[name](rig)
            except Exception:  # a broken scenario is a failed one
                problems = [traceback.format_exc()]
            seconds = time.monotonic() - started
            if problems:
                failed += 1
                print(f'FAIL {name} ({seconds:.1f} s)')
                for problem in problems:
                    print(f'     {problem}')
            else:
                print(f'ok   {name} ({seconds:.1f} s)')
        for note in rig.notes:
            print(f'     {note}')
    finally:
        rig.close()
        if failed or args.keep:
            print(f'work folder: {work}')
        else:
            shutil.rmtree(work, ignore_errors=True)
    print(f'{len(names) - failed} passed, {failed} failed')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
