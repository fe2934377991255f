"""The page's class-set mode ("Write each robot as it is plugged in") on this
host (run_host.py): stand-in serial ports that the test plugs in and pulls
out, as Chromium lists granted ports and sends its connect and disconnect
events, each carried to a kaviro-sim of its own.
"""

import hashlib
import json
import re

import bridge
import page_host
import scenarios
from scenarios import Problems, SERIAL_KERNEL, HID_KERNEL, FIRMWARE, choose_files, text_of

# The granted ports are the test's: it plugs in and pulls out stand-ins, and
# Chromium's events reach the page as from the real API (a new port object
# for a robot plugged back in, as Chromium makes).
PORTS = '''
localStorage.setItem('kaviro.lang', 'en');
(() => {
  if (!navigator.serial) return;
  window.testPorts = [];
  navigator.serial.getPorts = async () => window.testPorts.slice();
  window.plugIn = async (ids) => {
    const { StandInSerialPort } = await import('%s/stand_ins.js');
    for (const id of ids) window.testPorts.push(new StandInSerialPort(id));
    navigator.serial.dispatchEvent(new Event('connect'));
  };
  window.pullOut = (id) => {
    const port = window.testPorts.find((p) => p.id === id);
    window.testPorts = window.testPorts.filter((p) => p !== port);
    port.lose();
    navigator.serial.dispatchEvent(new Event('disconnect'));
  };
  // The CSV the Save button hands to the browser's download (the page's
  // own policy lets nothing fetch its blob: URL).
  const makeUrl = URL.createObjectURL;
  URL.createObjectURL = (blob) => { window.savedBlob = blob; return makeUrl(blob); };
  HTMLAnchorElement.prototype.click = function () {
    window.savedBlob.text().then((text) => { window.savedCsv = { name: this.download, text }; });
  };
})();
'''


def tally(view):
    return {name: int(text_of(view, f'tally-{name}')) for name in
            ('written', 'failed', 'writing', 'waiting')}


def lines(view):
    """The robots' lines, oldest first: (text, class)."""
    found = view.evaluate("[...document.querySelectorAll('#class-lines li')]"
                          ".map((li) => [li.textContent, li.className])")
    return list(reversed(found))


def wait_tally(view, what, count, timeout=120):
    view.wait_until(f"document.getElementById('tally-{what}').textContent === '{count}'",
                    timeout=timeout)


def class_set(rig):
    """Robots written as they come: one plugged in before the mode starts
    and one after, each once; one pulled out and plugged back, again; one
    whose verify fails, failed with its line; two at the same moment,
    written together; Abort during two writes ends both and the mode; the
    CSV holds every write."""
    problems = Problems()
    address = scenarios.written_blocks(rig.image)[3]
    robots = {'a': rig.serial_robot(), 'b': rig.serial_robot(),
              'bad': rig.serial_robot('--fault', f'bad-sum={address}'),
              'd': rig.serial_robot('--pace'), 'e': rig.serial_robot('--pace'),
              'f': rig.serial_robot('--pace'), 'g': rig.serial_robot('--pace'),
              'late': rig.serial_robot()}
    number = {name: robot.number for name, robot in robots.items()}
    view = rig.browser.new_page('about:blank')
    view.bridge = bridge.Bridge(view)
    for robot in robots.values():
        view.bridge.serial[robot.number] = bridge.SerialEnd(view, robot.number, robot.port_path)
    view.send('Page.addScriptToEvaluateOnNewDocument', {'source': PORTS % rig.url})
    view.goto(f'{rig.url}/index.html')
    view.wait_until(page_host.READY)
    try:
        choose_files(view, '#kernel-input', [rig.fixture(SERIAL_KERNEL), rig.fixture(HID_KERNEL)])
        view.wait_until("document.getElementById('kernels-message').hidden")
        choose_files(view, '#firmware-input', [rig.fixture(FIRMWARE)])
        view.wait_until("document.getElementById('image').textContent.includes('0x')")

        # One already plugged in, one plugged in after the mode started.
        view.evaluate(f"plugIn([{number['a']}])", timeout=10)
        page_host.click(view, '#watch')
        wait_tally(view, 'written', 1)
        view.evaluate(f"plugIn([{number['b']}])", timeout=10)
        wait_tally(view, 'written', 2)
        problems.equal(len(lines(view)), 2, 'lines after two robots')
        for name in ('a', 'b'):
            scenarios.check_flash(problems, robots[name].flash(), rig.image)
        problems.expect(text_of(view, 'class-status').startswith('Waiting for robots'),
                        f'the status: {text_of(view, "class-status")!r}')

        # Pulled out and plugged back: written again (and only then).
        view.evaluate(f"pullOut({number['a']})")
        view.evaluate(f"plugIn([{number['a']}])", timeout=10)
        wait_tally(view, 'written', 3)

        # A robot whose verify fails: failed, with its line and the replug advice.
        view.evaluate(f"plugIn([{number['bad']}])", timeout=10)
        wait_tally(view, 'failed', 1)
        text, kind = lines(view)[-1]
        problems.equal(kind, 'failed', 'the failed robot\'s line')
        problems.expect('Verifying the firmware failed' in text and
                        'Unplug this robot and plug it in again to write it again.' in text,
                        f'the failed robot\'s line: {text!r}')

        # Two at the same moment: written side by side.
        view.evaluate(f"plugIn([{number['d']}, {number['e']}])", timeout=10)
        wait_tally(view, 'writing', 2, timeout=30)
        wait_tally(view, 'written', 5)
        for name in ('d', 'e'):
            scenarios.check_flash(problems, robots[name].flash(), rig.image)

        # Abort during two writes: both end aborted, the mode ends.
        view.evaluate(f"plugIn([{number['f']}, {number['g']}])", timeout=10)
        view.wait_until("[...document.querySelectorAll('#class-lines li.writing')]"
                        ".filter((li) => ['erase', 'kernel', 'write', 'verify'].includes(li.dataset.stage))"
                        ".length === 2",
                        timeout=60)
        page_host.click(view, '#abort')
        view.wait_until("document.getElementById('class-status').textContent.startsWith('Ended')",
                        timeout=30)
        problems.equal(tally(view), {'written': 5, 'failed': 1, 'writing': 0, 'waiting': 0},
                       'the tally after Abort')
        problems.equal([kind for _, kind in lines(view)[-2:]], ['aborted', 'aborted'],
                       'the two writes under way at Abort')
        problems.expect(not view.evaluate("document.getElementById('write').disabled"),
                        'Write is still disabled after the mode ended')
        page_host.shoot(rig, view, 'web-class-set-en', problems, visible=('tally-written',))
        # Out of the mode: a robot plugged in now is left alone.
        view.evaluate(f"plugIn([{number['late']}])", timeout=10)
        view.evaluate('new Promise((resolve) => setTimeout(resolve, 1000))')
        problems.equal(len(lines(view)), 8, 'lines after a robot plugged in out of the mode')

        # The CSV: a heading and a line per write, as the watch's --log.
        page_host.click(view, '#class-save')
        saved = view.wait_until('window.savedCsv', timeout=10)
        problems.expect(saved['name'].endswith('.csv'), f'the CSV file\'s name: {saved["name"]!r}')
        rows = [row.split(',') for row in saved['text'].split('\r\n') if row]
        problems.equal(rows[0], ['time', 'device', 'serial', 'result', 'seconds', 'sha256'],
                       'the CSV heading')
        problems.equal([row[3] for row in rows[1:3]], ['written', 'written'], 'the first results')
        problems.equal(sorted(row[3] for row in rows[1:]),
                       sorted(['written'] * 5 + ['failed'] + ['aborted'] * 2), 'the CSV results')
        sha = hashlib.sha256(rig.firmware_path.read_bytes()).hexdigest()
        for row in rows[1:]:
            problems.expect(len(row) == 6 and row[5] == sha and row[2] == '-' and
                            re.fullmatch(r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d', row[0]) and
                            re.fullmatch(r'USB 0403:6001 #\d+', row[1]) and
                            re.fullmatch(r'\d+\.\d', row[4]), f'a CSV line: {row}')
        # A robot plugged back in is a new device to the browser: a new number.
        problems.equal(len({row[1] for row in rows[1:]}), 8, 'the devices of the CSV lines')
        errors = [text for level, text in view.console if level in ('error', 'exception')]
        problems.equal(errors, [], 'errors in the page')
        (rig.work / 'class-set.csv').write_text(saved['text'])
        (rig.work / 'class-set-lines.json').write_text(json.dumps(lines(view), indent=1))
    finally:
        page_host.close_page(view)
        for robot in robots.values():
            robot.stop()
    return problems


SCENARIOS = {'class-set': class_set}
