"""The browser scenarios: writes through the module API of kaviro.js in a
real Chromium, and the page itself. They run against a rig that provides
the robots and the links: on the host the stand-in devices of stand_ins.js
(run_host.py), in the QEMU guest the real ttyUSB0 and hidraw devices that
Chromium's own Web Serial and WebHID reach.

A scenario returns a list of problems (empty: it passed) and may add
measurements to rig.notes.
"""

import json

SERIAL_KERNEL = 'write_19200_20100922.bin'
HID_KERNEL = 'write_20100628.bin'
FIRMWARE = 'sample-firmware.mot'
BLOCK = 128
STAGES = ['kernel-file', 'connect', 'sync', 'erase', 'kernel', 'write', 'verify', 'leave-boot',
          'done']
HID_STAGES = ['kernel-file', 'connect', 'boot-reset', 'sync', 'erase', 'kernel', 'write',
              'verify', 'leave-boot', 'done']

# What the issue promises a user, checked where the devices are real.
UNPLUG_END_LIMIT_MS = 2000
ABORT_END_LIMIT_MS = 1100


class Problems(list):
    def expect(self, condition, text):
        if not condition:
            self.append(text)
        return condition

    def equal(self, got, wanted, what):
        return self.expect(got == wanted, f'{what}: {got!r}, wanted {wanted!r}')


def run_write(rig, link_js, kernel=SERIAL_KERNEL, lang='en', abort_at=None, firmware=FIRMWARE):
    options = {'firmware': firmware, 'kernel': kernel, 'lang': lang}
    if abort_at:
        options['abortAt'] = abort_at
    run = rig.page.evaluate(
        f'(async () => runWrite({{ link: await ({link_js}), ...{json.dumps(options)} }}))()',
        timeout=600)
    # Every write's events with their times, to look at when one goes wrong.
    rig.writes = getattr(rig, 'writes', 0) + 1
    (rig.work / f'write-{rig.writes}.json').write_text(json.dumps(run, indent=1))
    return run


def stage_order(events):
    order = []
    for event in events:
        stage = event.get('stage')
        if stage and stage != 'start' and (not order or order[-1] != stage):
            order.append(stage)
    return order


def written_blocks(image):
    """The addresses of the blocks a write sends: those not all 0xFF."""
    padded = image + b'\xff' * (BLOCK - len(image) % BLOCK)
    return [a for a in range(0, len(padded), BLOCK) if padded[a:a + BLOCK] != b'\xff' * BLOCK]


def check_written(problems, run, image, stages):
    end = run['result']
    if not problems.equal(end.get('result'), 'written', 'result'):
        problems.append(f'the end: {end}')
    problems.equal(end.get('exit'), 0, 'exit')
    problems.equal(end.get('robot'), 'written', 'robot')
    blocks = written_blocks(image)
    problems.equal(end.get('blocks'), len(blocks), 'blocks')
    problems.equal(end.get('bytes'), len(blocks) * BLOCK, 'bytes')
    problems.expect('summary' in end, 'no summary line in the end')
    problems.equal(stage_order(run['events']), stages, 'the stages in order')
    # The end event is the one kaviro-cli prints; the result adds the summary line.
    last = {key: value for key, value in run['events'][-1].items() if key != 't'}
    problems.equal(last, {key: value for key, value in end.items() if key != 'summary'},
                   'the last event')
    return blocks


def check_flash(problems, flash, image):
    problems.expect(flash is not None and flash[:len(image)] == image,
                    'the flash does not hold the image')


def serial_write(rig):
    """A serial write to the robot: written, at the right speed in every stage."""
    problems = Problems()
    robot = rig.serial_robot()
    run = run_write(rig, robot.link_js)
    robot.stop()
    blocks = check_written(problems, run, rig.image, STAGES)
    record = robot.record()
    problems.equal([(s['kind'], s['baud']) for s in record['controlStrings']],
                   [('boot', 230400), ('normal', 19200)], 'control strings and their speeds')
    # The boot ROM listens at 9600 and the kernel at 19200: a byte at another
    # speed arrives garbled.
    problems.equal(record['garbledBytes'], 0, 'garbled bytes')
    problems.equal(record['blocksWritten'], blocks, 'blocks written')
    problems.equal(record['blocksVerified'], blocks, 'blocks verified')
    problems.equal(record['inBootMode'], False, 'the robot in boot mode at the end')
    check_flash(problems, robot.flash(), rig.image)
    # A browser with JavaScript Promise Integration runs the core built for
    # it, any other the Asyncify build.
    jspi = rig.page.evaluate("typeof WebAssembly.Suspending === 'function'")
    problems.equal(rig.page.evaluate('kaviro.CORE_FILE'),
                   'kaviro_core_jspi.wasm' if jspi else 'kaviro_core.wasm', 'the core the page runs')
    rig.notes.append(f'serial write {run["result"].get("ms")} ms'
                     f' ({"JSPI" if jspi else "Asyncify"})')
    return problems


def hid_write(rig):
    """A write through the robot's USB HID bridge: written and verified."""
    problems = Problems()
    robot = rig.hid_robot()
    run = run_write(rig, robot.link_js, kernel=HID_KERNEL)
    robot.stop()
    blocks = check_written(problems, run, rig.image, HID_STAGES)
    record = robot.record()
    # Normal operation first, then boot mode, and back at the end.
    problems.equal((record['bootResets'], record['normalResets']), (1, 2), 'resets')
    problems.equal(record['blocksWritten'], blocks, 'blocks written')
    problems.equal(record['blocksVerified'], blocks, 'blocks verified')
    problems.equal(record['hidBadReports'], 0, 'reports the bridge did not understand')
    check_flash(problems, robot.flash(), rig.image)
    rig.notes.append(f'hid write {run["result"].get("ms")} ms')
    return problems


def bad_sum(rig):
    """A block whose sum is wrong: failed in the verify stage, with the
    write's own text and the explanation, and never a success."""
    problems = Problems()
    address = written_blocks(rig.image)[3]
    robot = rig.serial_robot('--fault', f'bad-sum={address}')
    run = run_write(rig, robot.link_js, lang='ja')
    robot.stop()
    end = run['result']
    problems.equal(end.get('result'), 'failed', 'result')
    problems.equal(end.get('exit'), 1, 'exit')
    problems.equal(end.get('stage'), 'verify', 'stage')
    problems.equal(end.get('reason'), 'verify-mismatch', 'reason')
    problems.equal(end.get('robot'), 'may-be-erased', 'robot')
    problems.equal(end.get('text'), 'ファームウェアのベリファイに失敗しました。', 'text')
    problems.expect(end.get('detail', '').startswith(f'ベリファイ中(0x{address:06x}): '),
                    f'detail: {end.get("detail")!r}')
    warnings = [e['text'] for e in run['events'] if e['event'] == 'warning']
    problems.equal(warnings, ['ファームウェアのベリファイに失敗しました。'], 'warnings')
    texts = [e.get('text') for e in run['events']]
    problems.expect('ファームウェアの書き込みが終了しました。' not in texts,
                    'the finished text came after a failed verify')
    problems.expect('summary' not in end, 'a summary after a failed verify')
    return problems


def cable_pulled(rig):
    """The cable pulled in the middle of the write: failed, the link lost."""
    problems = Problems()
    robot = rig.serial_robot(pull_during='write')
    run = run_write(rig, robot.link_js)
    robot.stop()
    end = run['result']
    problems.equal(end.get('result'), 'failed', 'result')
    problems.equal(end.get('reason'), 'link-lost', 'reason')
    problems.equal(end.get('stage'), 'write', 'stage')
    problems.equal(end.get('robot'), 'may-be-erased', 'robot')
    problems.expect('connection to the robot was lost' in end.get('detail', ''),
                    f'detail: {end.get("detail")!r}')
    ms = robot.pulled_to_end_ms(run)
    if problems.expect(ms is not None, 'the cable was never pulled'):
        rig.notes.append(f'cable pulled: ended {ms:.0f} ms after')
        if rig.real_devices:
            problems.expect(ms <= UNPLUG_END_LIMIT_MS,
                            f'ended {ms:.0f} ms after the cable went, not within {UNPLUG_END_LIMIT_MS}')
    return problems


def aborted(rig):
    """Abort through the AbortSignal while writing: aborted, and the port free
    for the next write."""
    problems = Problems()
    robot = rig.serial_robot('--pace')
    run = run_write(rig, robot.link_js, abort_at='write')
    end = run['result']
    problems.equal(end.get('result'), 'aborted', 'result')
    problems.equal(end.get('exit'), 130, 'exit')
    problems.equal(end.get('reason'), 'aborted', 'reason')
    problems.equal(end.get('text'), 'The write was aborted.', 'text')
    interrupts = [e for e in run['events'] if e['event'] == 'interrupt']
    problems.equal(len(interrupts), 1, 'interrupt events')
    if run['abortedAt'] is not None:
        ms = run['ended'] - run['abortedAt']
        rig.notes.append(f'abort: ended {ms:.0f} ms after')
        if rig.real_devices:
            problems.expect(ms <= ABORT_END_LIMIT_MS,
                            f'ended {ms:.0f} ms after the abort, not within {ABORT_END_LIMIT_MS}')
    again = run_write(rig, robot.link_js)
    robot.stop()
    problems.equal(again['result'].get('result'), 'written', 'the next write')
    check_flash(problems, robot.flash(), rig.image)
    return problems


def choose_files(view, selector, paths):
    """Gives a file input files, as a user choosing them would."""
    document = view.send('DOM.getDocument')['root']['nodeId']
    node = view.send('DOM.querySelector', {'nodeId': document, 'selector': selector})
    view.send('DOM.setFileInputFiles', {'files': [str(p) for p in paths],
                                        'nodeId': node['nodeId']})


def text_of(view, element):
    return view.evaluate(f"document.getElementById('{element}').textContent")


def page(rig):
    """The page: it loads, shows a file's block ranges and the message for
    the missing kernel files, keeps the kernel files for the next visit,
    switches language, and asks for nothing but its own files."""
    problems = Problems()
    view = rig.browser.new_page(f'{rig.url}/index.html')
    try:
        view.wait_until('window.kaviroPageReady === true')
        # Japanese first, whatever the test machine's language.
        view.evaluate("localStorage.setItem('kaviro.lang', 'ja')")
        view.goto(f'{rig.url}/index.html')
        view.wait_until('window.kaviroPageReady === true')
        problems.equal(view.evaluate('document.documentElement.lang'), 'ja', 'the language')
        problems.equal(view.evaluate("document.getElementById('unsupported').hidden"), True,
                       'the note for a browser without the APIs, in one that has them')
        # Write before anything is chosen: the page says what is missing,
        # that nothing started, and offers the chooser.
        view.evaluate("document.getElementById('write').click()")
        shown = view.wait_until("!document.getElementById('result').hidden && "
                                "document.getElementById('result').innerText")
        problems.expect('ファームウェアがまだ選ばれていません' in shown and
                        '書き込みは始まっていません。ロボットには触れていません。' in shown and
                        'ファームウェアを選ぶ…' in shown, f'a write without firmware: {shown!r}')

        choose_files(view, '#firmware-input', [rig.fixture('sample-firmware.mot')])
        view.wait_until("document.getElementById('image').textContent.includes('0x')")
        shown = text_of(view, 'image')
        for line in ('書き込むブロックの範囲:', '  0x000000-0x0000FF  2 ブロック',
                     '  0x000400-0x0017FF  40 ブロック', '  0x003000-0x0032FF  6 ブロック',
                     'フラッシュ(0x00F780 バイト)に収まります'):
            problems.expect(line in shown.split('\n'), f'the image view lacks {line!r}: {shown!r}')

        message = text_of(view, 'kernels-message')
        hidden = view.evaluate("document.getElementById('kernels-message').hidden")
        problems.expect(not hidden and SERIAL_KERNEL in message and HID_KERNEL in message,
                        f'no message for the missing kernel files: {message!r}')
        problems.expect('がまだ選ばれていません' in message, f'the message in Japanese: {message!r}')

        # English by the switch.
        view.evaluate("document.getElementById('language').click()")
        problems.equal(view.evaluate('document.documentElement.lang'), 'en', 'the language')
        switched = text_of(view, 'image').split('\n')
        problems.expect('  0x000400-0x0017FF  40 blocks' in switched and
                        'fits the flash (0x00F780 bytes)' in switched,
                        f'the image view in English: {switched!r}')
        message = text_of(view, 'kernels-message')
        problems.expect('have not been chosen yet' in message, f'the message in English: {message!r}')

        # A file that is no kernel is refused with the write's own words;
        # the real ones are kept for the next visit.
        choose_files(view, '#kernel-input', [rig.fixture(f'broken/{HID_KERNEL}')])
        refused = view.wait_until(
            "document.getElementById('kernels-message').textContent.includes('cannot be used')"
            " && document.getElementById('kernels-message').textContent")
        problems.expect(f"Could not read the writing program file '{HID_KERNEL}'." in refused,
                        f'a broken kernel file: {refused!r}')
        choose_files(view, '#kernel-input', [rig.fixture(SERIAL_KERNEL), rig.fixture(HID_KERNEL)])
        view.wait_until("document.getElementById('kernels-message').hidden")
        view.goto(f'{rig.url}/index.html')
        view.wait_until('window.kaviroPageReady === true')
        view.wait_until("document.getElementById('kernel-hid').textContent.startsWith('kept')")
        problems.equal(view.evaluate("document.getElementById('kernels-message').hidden"), True,
                       'the missing-kernel message after a new visit')

        # data: and blob: URLs (the favicon, the timer's worker) are the
        # page's own and never reach the network.
        foreign = [r['url'] for r in view.requests if not r['url'].startswith(rig.url + '/')
                   and not r['url'].startswith(('data:', f'blob:{rig.url}/'))]
        problems.equal(foreign, [], 'requests beyond the page\'s own files')
        posts = [r['url'] for r in view.requests if r['method'] != 'GET']
        problems.equal(posts, [], 'requests that send something')
        errors = [text for level, text in view.console if level in ('error', 'exception')]
        problems.equal(errors, [], 'errors in the page')
        view.evaluate('indexedDB.deleteDatabase("kaviro"), localStorage.clear()')
    finally:
        view.close()

    # A browser without Web Serial and WebHID (Firefox, Safari, or a page
    # that is no secure context): the page says so and names the browsers.
    view = rig.browser.new_page('about:blank')
    try:
        view.send('Page.addScriptToEvaluateOnNewDocument', {'source': (
            'delete Navigator.prototype.serial; delete Navigator.prototype.hid;'
            "localStorage.setItem('kaviro.lang', 'en');")})
        view.goto(f'{rig.url}/index.html')
        view.wait_until('window.kaviroPageReady === true')
        note = text_of(view, 'unsupported')
        problems.expect(view.evaluate("!document.getElementById('unsupported').hidden") and
                        'Chrome, Edge and Opera' in note, f'no note without the APIs: {note!r}')
        view.evaluate('localStorage.clear()')
    finally:
        view.close()
    return problems


def page_write(rig):
    """The page as a user works it, on a robot the browser has been granted:
    kernel files and firmware chosen, the robot in the device list, Write
    pressed: written, with the summary; pressed again and aborted with the
    Abort button while the blocks are written: aborted."""
    problems = Problems()
    robot = rig.serial_robot('--pace')
    view = rig.browser.new_page('about:blank')
    try:
        view.send('Page.addScriptToEvaluateOnNewDocument',
                  {'source': "localStorage.setItem('kaviro.lang', 'en');"})
        view.goto(f'{rig.url}/index.html')
        view.wait_until('window.kaviroPageReady === true')
        choose_files(view, '#kernel-input', [rig.fixture(SERIAL_KERNEL), rig.fixture(HID_KERNEL)])
        view.wait_until("document.getElementById('kernels-message').hidden")
        choose_files(view, '#firmware-input', [rig.fixture(FIRMWARE)])
        view.wait_until("document.getElementById('image').textContent.includes('0x')")
        listed = view.wait_until("!document.getElementById('device').disabled && "
                                 "document.getElementById('device').selectedOptions[0].text",
                                 timeout=60)
        problems.expect('0403:6001' in listed, f'the device list shows {listed!r}')

        view.evaluate("document.getElementById('write').click()")
        problems.expect(view.wait_until("document.getElementById('abort').disabled === false"),
                        'Abort was not enabled during the write')
        result = view.wait_until("!document.getElementById('write').disabled && "
                                 "document.getElementById('result').innerText", timeout=300)
        lines = result.split('\n')
        problems.equal(lines[0], 'The write is done.', 'the result\'s title')
        problems.expect(any(line.startswith('wrote and verified 6144 bytes') or
                            ': wrote and verified 6144 bytes' in line for line in lines),
                        f'no summary in the result: {result!r}')
        record = robot.record()
        blocks = written_blocks(rig.image)
        problems.equal(record['blocksWritten'], blocks, 'blocks written')
        problems.equal(record['blocksVerified'], blocks, 'blocks verified')
        problems.equal(record['inBootMode'], False, 'the robot in boot mode after the write')
        check_flash(problems, robot.flash(), rig.image)

        view.evaluate("document.getElementById('write').click()")
        view.wait_until("document.getElementById('status').textContent"
                        ".startsWith('Writing the firmware. (')", timeout=300)
        view.evaluate("document.getElementById('abort').click()")
        result = view.wait_until("!document.getElementById('write').disabled && "
                                 "document.getElementById('result').innerText", timeout=60)
        problems.equal(result.split('\n')[0], 'The write was aborted.', 'the result\'s title')
        problems.expect('The write was aborted.' in result.split('\n')[1:],
                        f'the write\'s own text: {result!r}')
        errors = [text for level, text in view.console if level in ('error', 'exception')]
        problems.equal(errors, [], 'errors in the page')
        view.evaluate('indexedDB.deleteDatabase("kaviro"), localStorage.clear()')
    finally:
        view.close()
        robot.stop()
    return problems


def single_file_write(rig):
    """kaviro-web.html, the one-file page, opened from file:// on a machine
    whose policy grants the robot to file:// pages: the kernel file and the
    firmware chosen, the robot in the device list, written."""
    problems = Problems()
    robot = rig.serial_robot()
    view = rig.browser.new_page('about:blank')
    try:
        view.send('Page.addScriptToEvaluateOnNewDocument',
                  {'source': "localStorage.setItem('kaviro.lang', 'en');"})
        view.goto(rig.file_url('kaviro-web.html'))
        view.wait_until('window.kaviroPageReady === true', timeout=120)
        choose_files(view, '#kernel-input', [rig.fixture(SERIAL_KERNEL)])
        view.wait_until("document.getElementById('kernel-serial').textContent.startsWith('kept')")
        choose_files(view, '#firmware-input', [rig.fixture(FIRMWARE)])
        view.wait_until("document.getElementById('image').textContent.includes('0x')")
        listed = view.wait_until("!document.getElementById('device').disabled && "
                                 "document.getElementById('device').selectedOptions[0].text",
                                 timeout=60)
        problems.expect('0403:6001' in listed, f'the device list shows {listed!r}')
        view.evaluate("document.getElementById('write').click()")
        result = view.wait_until("!document.getElementById('write').disabled && "
                                 "!document.getElementById('result').hidden && "
                                 "document.getElementById('result').innerText", timeout=300)
        problems.equal(result.split('\n')[0], 'The write is done.', 'the result\'s title')
        check_flash(problems, robot.flash(), rig.image)
        errors = [text for level, text in view.console if level in ('error', 'exception')]
        problems.equal(errors, [], 'errors in the page')
        view.evaluate('indexedDB.deleteDatabase("kaviro"), localStorage.clear()')
    finally:
        view.close()
        robot.stop()
    return problems


# Where the browser has real devices granted to the page (the guest): the
# host's stand-in devices reach only the test harness's page.
GUEST_ONLY = {'page-write': page_write, 'single-file-write': single_file_write}

ALL = {
    'serial-write': serial_write,
    'hid-write': hid_write,
    'bad-sum': bad_sum,
    'cable-pulled': cable_pulled,
    'abort': aborted,
    'page': page,
}
