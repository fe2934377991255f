"""The page's class-set mode in the QEMU guest (run_guest.py): FTDI devices
plugged into the guest and pulled out through QEMU's monitor, each wired to
a kaviro-sim of its own on this machine, reached by Chromium's own Web Serial
with the devices granted by the enterprise policy, as in a classroom.
"""

import hashlib
import pathlib
import subprocess
import time

from scenarios import Problems, SERIAL_KERNEL, HID_KERNEL, FIRMWARE, choose_files, check_flash, written_blocks


SOURCE = pathlib.Path(__file__).resolve().parent.parent.parent


class Ftdi:
    """A robot behind QEMU's usb-serial, plugged and pulled at will (several
    at once, unlike the scenarios' one ttyUSB0)."""

    def __init__(self, rig, args):
        rig.robots += 1
        self.rig = rig
        self.number = rig.robots
        self.dir = rig.work / f'class-{self.number}'
        self.dir.mkdir()
        port_file = self.dir / 'port'
        self.process = subprocess.Popen(
            [str(rig.build / 'sim' / 'kaviro-sim'), 'serial', '--port-file', str(port_file),
             '--record', str(self.dir / 'record.json'), '--flash-dump', str(self.dir / 'flash.bin'),
             *args], stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while not port_file.exists() or not port_file.read_text().strip():
            if time.monotonic() > deadline:
                raise RuntimeError('kaviro-sim gave no port')
            time.sleep(0.02)
        self.plugged = False
        rig.monitor(f'chardev-add serial,id=class{self.number},path={port_file.read_text().strip()}')

    def plug(self):
        self.rig.monitor(f'device_add usb-serial,bus=xhci.0,chardev=class{self.number},'
                         f'id=classftdi{self.number}')
        self.plugged = True

    def pull(self):
        if self.plugged:
            self.rig.monitor(f'device_del classftdi{self.number}')
            self.plugged = False

    def stop(self):
        self.pull()
        deadline = time.monotonic() + 60
        while True:  # the chardev is free once the device has gone
            try:
                self.rig.monitor(f'chardev-remove class{self.number}')
                break
            except RuntimeError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=10)

    def flash(self):
        path = self.dir / 'flash.bin'
        return path.read_bytes() if path.exists() else None


def tally(view, name):
    return int(view.evaluate(f"document.getElementById('tally-{name}').textContent"))


def wait_tally(view, name, count, timeout=300):
    view.wait_until(f"document.getElementById('tally-{name}').textContent === '{count}'",
                    timeout=timeout)


def ports(view, count):
    """Waits until Chromium lists count granted ports."""
    view.wait_until(f'navigator.serial.getPorts().then((p) => p.length === {count})', timeout=120)


def class_set_guest(rig):
    """Two robots plugged one after the other, both written once; the first
    pulled and plugged back, written again; one with a wrong verify sum,
    failed with its line; two plugged at the same moment, written together;
    Abort during two writes ends both; the CSV's lines."""
    problems = Problems()
    address = written_blocks(rig.image)[3]
    robots = {}
    view = rig.browser.new_page('about:blank')
    try:
        for name, args in (('a', ()), ('b', ()), ('bad', ('--fault', f'bad-sum={address}')),
                           ('d', ()), ('e', ()), ('f', ('--pace',)), ('g', ('--pace',))):
            robots[name] = Ftdi(rig, args)
        view.send('Page.addScriptToEvaluateOnNewDocument', {'source': '''
            localStorage.setItem('kaviro.lang', 'en');
            const makeUrl = URL.createObjectURL;
            URL.createObjectURL = (blob) => { window.savedBlob = blob; return makeUrl(blob); };
            HTMLAnchorElement.prototype.click = function () {
              window.savedBlob.text().then((text) => { window.savedCsv = text; });
            };'''})
        view.goto(f'{rig.url}/index.html')
        view.wait_until('window.kaviroPageReady === true', timeout=120)
        choose_files(view, '#kernel-input', [rig.fixture(SERIAL_KERNEL), rig.fixture(HID_KERNEL)])
        view.wait_until("document.getElementById('kernels-message').hidden")
        choose_files(view, '#firmware-input', [rig.fixture(FIRMWARE)])
        view.wait_until("document.getElementById('image').textContent.includes('0x')")

        robots['a'].plug()
        ports(view, 1)
        view.evaluate("document.getElementById('watch').click()")
        wait_tally(view, 'written', 1)
        robots['b'].plug()
        wait_tally(view, 'written', 2)
        check_flash(problems, robots['a'].flash(), rig.image)
        check_flash(problems, robots['b'].flash(), rig.image)

        robots['a'].pull()
        ports(view, 1)
        robots['a'].plug()
        wait_tally(view, 'written', 3)
        robots['a'].pull()
        robots['b'].pull()
        ports(view, 0)

        robots['bad'].plug()
        wait_tally(view, 'failed', 1)
        line = view.evaluate("document.querySelector('#class-lines li').textContent")
        problems.expect('Unplug this robot and plug it in again to write it again.' in line,
                        f'the failed robot\'s line: {line!r}')
        robots['bad'].pull()
        ports(view, 0)

        robots['d'].plug()
        robots['e'].plug()
        wait_tally(view, 'writing', 2, timeout=120)
        wait_tally(view, 'written', 5)
        check_flash(problems, robots['d'].flash(), rig.image)
        check_flash(problems, robots['e'].flash(), rig.image)
        robots['d'].pull()
        robots['e'].pull()
        ports(view, 0)

        robots['f'].plug()
        robots['g'].plug()
        view.wait_until("[...document.querySelectorAll('#class-lines li.writing')]"
                        ".filter((li) => ['write', 'verify'].includes(li.dataset.stage)).length === 2",
                        timeout=300)
        view.evaluate("document.getElementById('abort').click()")
        view.wait_until("document.getElementById('class-status').textContent.startsWith('Ended')",
                        timeout=60)
        kinds = view.evaluate("[...document.querySelectorAll('#class-lines li')].map((li) => li.className)")
        problems.equal(kinds[:2], ['aborted', 'aborted'], 'the two writes under way at Abort')
        problems.equal([tally(view, n) for n in ('written', 'failed', 'writing')], [5, 1, 0],
                       'the tally after Abort')

        view.evaluate("document.getElementById('class-save').click()")
        csv = view.wait_until('window.savedCsv', timeout=10)
        rows = [row.split(',') for row in csv.split('\r\n') if row][1:]
        sha = hashlib.sha256((SOURCE / 'tools' / FIRMWARE).read_bytes()).hexdigest()
        problems.equal(sorted(row[3] for row in rows),
                       sorted(['written'] * 5 + ['failed'] + ['aborted'] * 2), 'the CSV\'s results')
        problems.expect(all(row[5] == sha for row in rows), 'the CSV\'s SHA-256')
        errors = [text for level, text in view.console if level in ('error', 'exception')]
        problems.equal(errors, [], 'errors in the page')
        view.evaluate('indexedDB.deleteDatabase("kaviro"), localStorage.clear()')
    finally:
        view.close()
        for robot in robots.values():
            robot.stop()
    return problems


SCENARIOS = {'class-set': class_set_guest}
