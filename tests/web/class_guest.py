"""The page's class-set mode in the QEMU guest (run_guest.py): FTDI devices
plugged into the guest and pulled out through QEMU's monitor, each wired to
a kaviro-sim of its own on this machine, reached by Chromium's own Web Serial
with the devices granted by the enterprise policy, as in a classroom.
"""

import hashlib
import json
import pathlib

from guest_robots import HidSim, SerialSim
from scenarios import Problems, SERIAL_KERNEL, HID_KERNEL, FIRMWARE, choose_files, check_flash, written_blocks


SOURCE = pathlib.Path(__file__).resolve().parent.parent.parent


class Ftdi(SerialSim):
    """A robot behind QEMU's usb-serial, plugged and pulled at will (several
    at once, unlike the scenarios' one ttyUSB0)."""

    def __init__(self, rig, args):
        rig.robots += 1
        self.number = rig.robots
        super().__init__(rig, f'class-{self.number}', args)
        self.plugged = False

    def plug(self):
        self.rig.monitor(f'device_add usb-serial,bus=xhci.0,chardev={self.chardev},'
                         f'id=classftdi{self.number}')
        self.plugged = True

    def pull(self):
        if self.plugged:
            self.rig.monitor(f'device_del classftdi{self.number}')
            self.plugged = False

    def stop(self):
        self.pull()
        self.close()


# The page as a teacher has it, and what the test looks at: the CSV that
# Save hands to the browser's download, and every device object that came
# with a connect or disconnect event, to tell whether a robot plugged back
# in is a new object.
PAGE_SCRIPT = '''
localStorage.setItem('kaviro.lang', 'en');
const makeUrl = URL.createObjectURL;
URL.createObjectURL = (blob) => { window.savedBlob = blob; return makeUrl(blob); };
HTMLAnchorElement.prototype.click = function () {
  window.savedBlob.text().then((text) => { window.savedCsv = text; });
};
window.seenDevices = [];
for (const api of [navigator.serial, navigator.hid]) {
  for (const type of ['connect', 'disconnect']) {
    api.addEventListener(type, (event) => window.seenDevices.push({ type, device: event.device ?? event.target }));
  }
}
'''

# After a robot was pulled out and plugged back in (the last events): whether
# its connect event brought the object its disconnect event had, and which
# of the two the browser lists now.
REPLUGGED = '''(async () => {
  const last = (type) => window.seenDevices.filter((seen) => seen.type === type).at(-1)?.device;
  const gone = last('disconnect'), back = last('connect');
  const listed = await (navigator.hid && gone instanceof HIDDevice ? navigator.hid.getDevices()
                                                                   : navigator.serial.getPorts());
  return { same: gone === back, goneListed: listed.includes(gone), backListed: listed.includes(back) };
})()'''


def check_replugged(problems, view, what):
    """Chromium makes a new object for a device plugged back in (docs/WEB.md,
    what identifies a robot in the browser)."""
    found = view.evaluate(REPLUGGED)
    problems.equal(found, {'same': False, 'goneListed': False, 'backListed': True},
                   f'the objects of a {what} pulled out and plugged back in')


def tally(view, name):
    return int(view.evaluate(f"document.getElementById('tally-{name}').textContent"))


def wait_tally(view, name, count, timeout=300):
    view.wait_until(f"document.getElementById('tally-{name}').textContent === '{count}'",
                    timeout=timeout)


def ports(view, count):
    """Waits until Chromium lists count granted ports."""
    view.wait_until(f'navigator.serial.getPorts().then((p) => p.length === {count})', timeout=120)


def hid_devices(view, count):
    """Waits until Chromium lists count granted HID devices."""
    view.wait_until(f'navigator.hid.getDevices().then((d) => d.length === {count})', timeout=120)


def open_page(rig, view):
    """The page with the kernel files and the firmware chosen."""
    view.send('Page.addScriptToEvaluateOnNewDocument', {'source': PAGE_SCRIPT})
    view.goto(f'{rig.url}/index.html')
    view.wait_until('window.kaviroPageReady === true', timeout=120)
    choose_files(view, '#kernel-input', [rig.fixture(SERIAL_KERNEL), rig.fixture(HID_KERNEL)])
    view.wait_until("document.getElementById('kernels-message').hidden")
    choose_files(view, '#firmware-input', [rig.fixture(FIRMWARE)])
    view.wait_until("document.getElementById('image').textContent.includes('0x')")


def saved_csv(view):
    """Save as CSV: the rows after the heading, as lists of fields."""
    view.evaluate("document.getElementById('class-save').click()")
    csv = view.wait_until('window.savedCsv', timeout=10)
    return [row.split(',') for row in csv.split('\r\n') if row][1:]


def sha256_of(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def page_errors(problems, view):
    errors = [text for level, text in view.console if level in ('error', 'exception')]
    problems.equal(errors, [], 'errors in the page')


def class_set_guest(rig):
    """Two robots plugged one after the other, both written once; the first
    pulled and plugged back, written again (a new port object); one with a
    wrong verify sum, failed with its line; two plugged at the same moment,
    written together; Abort during two writes ends both; the CSV's lines.
    Then, on the same page (a page load takes a minute or two under TCG),
    the class set again over USB HID bridges."""
    problems = Problems()
    address = written_blocks(rig.image)[3]
    robots = {}
    view = rig.browser.new_page('about:blank')
    try:
        for name, args in (('a', ()), ('b', ()), ('bad', ('--fault', f'bad-sum={address}')),
                           ('d', ()), ('e', ()), ('f', ('--pace',)), ('g', ('--pace',))):
            robots[name] = Ftdi(rig, args)
        open_page(rig, view)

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
        check_replugged(problems, view, 'USB-serial robot')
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

        rows = saved_csv(view)
        problems.equal(sorted(row[3] for row in rows),
                       sorted(['written'] * 5 + ['failed'] + ['aborted'] * 2), 'the CSV\'s results')
        sha = sha256_of(SOURCE / 'tools' / FIRMWARE)
        problems.expect(all(row[5] == sha for row in rows), 'the CSV\'s SHA-256')
        class_set_hid(rig, view, problems)
        page_errors(problems, view)
        view.evaluate('indexedDB.deleteDatabase("kaviro"), localStorage.clear()')
    finally:
        view.close()
        for robot in robots.values():
            robot.stop()
    return problems


# The guest's dummy_hcd has two controllers (tests/vm/guest/init): one for
# each bridge, as two sockets.
CONTROLLERS = ('dummy_udc.0', 'dummy_udc.1')


class Bridge(HidSim):
    """A robot's USB HID bridge: kaviro-sim gadget in the guest on a USB
    device controller of its own, plugged in as it starts, pulled out and
    plugged back in by unbinding and binding its controller (the robot
    keeps its state, as a real one does)."""

    def __init__(self, rig, udc):
        rig.robots += 1
        super().__init__(rig, f'class-hid-{rig.robots}', 'gadget', ('--udc', udc))
        self.udc = udc

    def pull(self):
        self.bind('')

    def plug(self):
        self.bind(self.udc)


SMALL_FIRMWARE = 'class-small.mot'
SMALL_END = 0x100


def small_firmware(rig):
    """The sample firmware's first two blocks (its vector table, records up
    to 0x100) as a fixture of its own, for shorter HID writes (the whole
    sample's took about 90 s under TCG, these about 65 s). Its image."""
    lines = (SOURCE / 'tools' / FIRMWARE).read_text().splitlines(keepends=True)
    kept = [line for line in lines if not line.startswith('S1') or int(line[4:8], 16) < SMALL_END]
    (rig.share / 'root' / 'fixtures' / SMALL_FIRMWARE).write_text(''.join(kept))
    return rig.image[:SMALL_END]


def class_set_hid(rig, view, problems):
    """The class set over USB HID bridges, two at once (USB gadgets, each
    on a controller of its own), a second session on the page: one plugged
    in before the mode starts and one just after, written side by side; the
    first pulled out and plugged back in, written again, as a new device
    object; the tally, the CSV and the robots' records agree."""
    for udc in CONTROLLERS:
        if not rig.channel.call('exists', path=f'/sys/class/udc/{udc}'):
            problems.append(f'the guest has no USB device controller {udc} (dummy_hcd num=2)')
            return
    image = small_firmware(rig)
    shown = view.evaluate("document.getElementById('image').textContent")
    choose_files(view, '#firmware-input', [rig.fixture(SMALL_FIRMWARE)])
    view.wait_until("document.getElementById('image').textContent !== %s" % json.dumps(shown))
    view.evaluate("document.querySelector('input[name=link][value=hid]').click(), window.savedCsv = undefined")
    bridges = []
    try:
        bridges.append(Bridge(rig, CONTROLLERS[0]))
        hid_devices(view, 1)
        view.evaluate("document.getElementById('watch').click()")
        bridges.append(Bridge(rig, CONTROLLERS[1]))
        wait_tally(view, 'written', 2)

        bridges[0].pull()
        hid_devices(view, 1)
        bridges[0].plug()
        wait_tally(view, 'written', 3)
        check_replugged(problems, view, 'USB HID bridge')

        view.evaluate("document.getElementById('abort').click()")
        view.wait_until("document.getElementById('class-status').textContent.startsWith('Ended')",
                        timeout=60)
        problems.equal([tally(view, n) for n in ('written', 'failed', 'writing', 'waiting')],
                       [3, 0, 0, 0], 'the USB HID session\'s tally')
        rows = saved_csv(view)
    finally:
        for bridge in bridges:
            bridge.stop()
    # The first bridge is robot #1 and, plugged back in, #3; the second #2.
    problems.equal(sorted((row[1], row[3]) for row in rows),
                   [('USB HID #1', 'written'), ('USB HID #2', 'written'), ('USB HID #3', 'written')],
                   'the USB HID session\'s CSV: devices and results')
    sha = sha256_of(rig.share / 'root' / 'fixtures' / SMALL_FIRMWARE)
    problems.expect(all(row[5] == sha for row in rows), 'the USB HID session\'s SHA-256')
    rig.notes.append('class-set over USB HID: the writes took ' +
                     ', '.join(f'{row[4]} s' for row in sorted(rows, key=lambda row: row[1])))
    for bridge, writes in zip(bridges, (2, 1)):
        record = bridge.record()
        problems.equal(record['erases'], writes, f'{bridge.name}: the writes it saw (erases)')
        problems.equal(record['blocksVerified'], written_blocks(image),
                       f'{bridge.name}: the blocks of its last write')
        check_flash(problems, bridge.flash(), image)


SCENARIOS = {'class-set': class_set_guest}
