"""The page as a school uses it, on this host (run_host.py): installed and
offline, opened as a file, provisioned by IT, blocked by a setting, read by
a screen reader, a file dropped while writing, and its screenshots. Where a
write is needed the page itself gets the stand-in serial port of
stand_ins.js in place of Chromium's chooser, its bytes carried to kaviro-sim
as for the module API's scenarios.
"""

import base64
import functools
import http.server
import json
import pathlib
import shutil
import threading
import time

import bridge
import cdp
import scenarios
from scenarios import Problems, SERIAL_KERNEL, HID_KERNEL, FIRMWARE, choose_files, text_of

READY = 'window.kaviroPageReady === true'
RESULT = ("!document.getElementById('write').disabled && "
          "!document.getElementById('result').hidden && document.getElementById('result').innerText")
SIZES = ((1366, 640), (800, 640))


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Server:
    """A folder served on 127.0.0.1 that can be stopped and started again
    on the same port (the same origin, so the same offline copy)."""

    def __init__(self, root, port=0):
        self.root = root
        self.httpd = http.server.ThreadingHTTPServer(
            ('127.0.0.1', port), functools.partial(QuietHandler, directory=str(root)))
        self.port = self.httpd.server_address[1]
        self.url = f'http://127.0.0.1:{self.port}'
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def page_folder(rig, name):
    """A copy of the built page (with the stand-ins) to serve on its own."""
    root = rig.work / name
    shutil.copytree(rig.args.web, root, ignore=shutil.ignore_patterns('CMakeFiles', '*.cmake'))
    shutil.copy(scenarios_dir() / 'stand_ins.js', root)
    return root


def scenarios_dir():
    return pathlib.Path(scenarios.__file__).resolve().parent


def open_page(rig, url, lang='en', robots=(), before=None):
    """The page at url in a new tab, in lang, with robots (SerialRobot) as
    the serial ports the browser has granted it."""
    view = rig.browser.new_page('about:blank')
    link = bridge.Bridge(view)
    view.bridge = link
    for robot in robots:
        link.serial[robot.number] = bridge.SerialEnd(view, robot.number, robot.port_path)
    origin = url.split('/', 3)
    origin = '/'.join(origin[:3])
    source = f"localStorage.setItem('kaviro.lang', '{lang}');"
    if robots:
        source += '''
        (() => {
          if (!navigator.serial || location.protocol === 'file:') return;
          let ports = null;
          const list = async () => {
            const { StandInSerialPort } = await import('%s/stand_ins.js');
            ports ??= %s.map((id) => new StandInSerialPort(id));
            return ports;
          };
          navigator.serial.getPorts = list;
          navigator.serial.requestPort = async () => (await list())[0];
        })();''' % (origin, json.dumps([robot.number for robot in robots]))
    view.send('Page.addScriptToEvaluateOnNewDocument', {'source': source})
    if before:
        before(view)
    view.goto(url)
    view.wait_until(READY)
    return view


def close_page(view):
    view.bridge.close()
    view.close()


def click(view, selector):
    """A click as a user's, so that the page may open a chooser from it."""
    view.send('Runtime.evaluate', {'expression': f"document.querySelector('{selector}').click()",
                                   'userGesture': True})


def shoot(rig, view, name, problems, visible=()):
    """Screenshots at both sizes into the build tree; the elements named in
    visible must be in view at each."""
    folder = rig.build / 'tests' / 'web' / 'screenshots'
    folder.mkdir(parents=True, exist_ok=True)
    view.send('Page.bringToFront')  # a tab behind another is not drawn
    for width, height in SIZES:
        view.send('Emulation.setDeviceMetricsOverride',
                  {'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': False})
        for element in visible:
            # What the page scrolled into view at the larger size stays so.
            view.evaluate(f"document.getElementById('{element}').scrollIntoView({{block: 'nearest'}})")
        data = view.send('Page.captureScreenshot', {'format': 'png'})['data']
        (folder / f'{name}-{width}.png').write_bytes(base64.b64decode(data))
        for element in visible:
            inside = view.evaluate(
                f"(() => {{ const r = document.getElementById('{element}').getBoundingClientRect();"
                " return r.height > 0 && r.top >= 0 && r.top < innerHeight; })()")
            problems.expect(inside, f'{name} at {width}x{height}: #{element} is not in view')
    view.send('Emulation.clearDeviceMetricsOverride')


def set_size(view, width, height):
    view.send('Emulation.setDeviceMetricsOverride',
              {'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': False})


# ---- offline, and a second release

def offline(rig):
    """The page kept by its service worker: it loads and reads a file with
    the server gone; a new release replaces the kept files."""
    problems = Problems()
    root = page_folder(rig, 'offline')
    server = Server(root)
    view = open_page(rig, f'{server.url}/')
    try:
        kept = view.wait_until(
            "navigator.serviceWorker.ready.then(async () => { const names = await caches.keys();"
            " if (names.length !== 1) return false;"
            " const cache = await caches.open(names[0]);"
            " return (await cache.match('kaviro_core.wasm')) && (await cache.match('kaviro_core_jspi.wasm'))"
            " && navigator.serviceWorker.controller"
            " ? names : false; })", timeout=60)
        problems.expect(kept and kept[0].endswith(version_of(root)), f'the kept copy: {kept}')
        server.stop()
        view.goto(f'{server.url}/')
        view.wait_until(READY)
        choose_files(view, '#firmware-input', [rig.fixture(FIRMWARE)])
        shown = view.wait_until("document.getElementById('image').textContent.includes('0x') &&"
                                " document.getElementById('image').textContent")
        problems.expect('  0x000400-0x0017FF  40 blocks' in shown.split('\n'),
                        f'offline, the image view: {shown!r}')
        problems.equal(view.evaluate("document.getElementById('core-message').hidden"), True,
                       'offline, the core loaded')

        # The next release: other files, so another version.
        index = root / 'index.html'
        index.write_text(index.read_text().replace(
            '<title>', '<meta name="kaviro-release" content="2">\n  <title>'))
        sw = root / 'sw.js'
        old = version_of(root)
        sw.write_text(sw.read_text().replace(old, 'second-release'))
        server = Server(root, server.port)
        view.goto(f'{server.url}/')
        replaced = view.wait_until(
            "caches.keys().then(names => names.length === 1 && names[0].endsWith('second-release')"
            " && names)", timeout=60)
        problems.expect(replaced, 'the new release did not replace the kept copy')
        view.goto(f'{server.url}/')
        view.wait_until(READY)
        problems.equal(view.evaluate("document.querySelector('meta[name=kaviro-release]')?.content"),
                       '2', 'the page after the new release')
        view.evaluate('caches.keys().then(names => Promise.all(names.map(n => caches.delete(n))))')
        view.evaluate('navigator.serviceWorker.getRegistrations().then('
                      'rs => Promise.all(rs.map(r => r.unregister())))')
    finally:
        close_page(view)
        server.stop()
    return problems


def version_of(root):
    text = (root / 'sw.js').read_text()
    return text.split("const VERSION = '", 1)[1].split("'", 1)[0]


def core_retry(rig):
    """The core cannot be fetched: after its retries the page says so, and
    its button loads it once the server gives it again."""
    problems = Problems()
    server = Server(page_folder(rig, 'core-retry'))
    view = rig.browser.new_page('about:blank')
    link = bridge.Bridge(view)
    view.bridge = link
    try:
        view.send('Page.addScriptToEvaluateOnNewDocument',
                  {'source': "localStorage.setItem('kaviro.lang', 'en');"})
        view.send('Network.setBlockedURLs', {'urls': ['*kaviro_core*.wasm']})
        view.goto(f'{server.url}/index.html')
        view.wait_until(READY)
        message = text_of(view, 'core-message-text')
        problems.expect(view.evaluate("!document.getElementById('core-message').hidden") and
                        'could not be loaded' in message and 'not been touched' in message,
                        f'the core not loaded: {message!r}')
        view.send('Network.setBlockedURLs', {'urls': []})
        click(view, '#core-retry')
        view.wait_until("document.getElementById('core-message').hidden", timeout=30)
        choose_files(view, '#firmware-input', [rig.fixture(FIRMWARE)])
        view.wait_until("document.getElementById('image').textContent.includes('0x')")
    finally:
        close_page(view)
        server.stop()
    return problems


# ---- installable

def manifest(rig):
    """The manifest parses without errors and Chromium finds the page
    installable."""
    problems = Problems()
    view = open_page(rig, f'{rig.url}/index.html')
    try:
        view.wait_until('navigator.serviceWorker.ready.then(() => !!navigator.serviceWorker.controller)',
                        timeout=60)
        found = view.send('Page.getAppManifest')
        problems.equal(found.get('errors'), [], 'manifest errors')
        parsed = json.loads(found.get('data') or '{}')
        problems.equal(parsed.get('display'), 'standalone', 'display')
        problems.expect('ロボット' in parsed.get('name', '') and 'robot' in parsed.get('name', ''),
                        f'the name in both languages: {parsed.get("name")!r}')
        errors = view.send('Page.getInstallabilityErrors').get('installabilityErrors')
        problems.equal(errors, [], 'installability errors')
    finally:
        close_page(view)
    return problems


# ---- opened as a file, or with scripts off

FILE_MESSAGE = ("(() => { const m = document.getElementById('open-from-web');"
                " return m && m.offsetHeight > 0 ? m.innerText : ''; })()")


def file_url(rig):
    """Opened as a file, and from a web address with scripts off: the
    bilingual message of the HTML itself is visible."""
    problems = Problems()
    root = page_folder(rig, 'as-file')
    view = rig.browser.new_page('about:blank')
    try:
        view.goto((root / 'index.html').as_uri())
        time.sleep(0.5)  # the module scripts a file page may not run
        shown = view.evaluate(FILE_MESSAGE)
        problems.expect('Web アドレス' in shown and 'web address' in shown,
                        f'opened as a file: {shown!r}')
        view.send('Emulation.setScriptExecutionDisabled', {'value': True})
        view.goto(f'{rig.url}/index.html')
        shown = view.evaluate(FILE_MESSAGE)
        problems.expect('Web アドレス' in shown and 'web address' in shown,
                        f'with scripts off: {shown!r}')
        view.send('Emulation.setScriptExecutionDisabled', {'value': False})
    finally:
        view.close()
    # With scripts on, the page takes its place.
    view = open_page(rig, f'{rig.url}/index.html')
    try:
        problems.equal(view.evaluate(FILE_MESSAGE), '', 'the message with scripts on')
    finally:
        close_page(view)
    # The one-file page works from file:// (writing from there needs a
    # policy grant: the guest's single-file-write).
    view = rig.browser.new_page('about:blank')
    try:
        view.send('Page.addScriptToEvaluateOnNewDocument',
                  {'source': "localStorage.setItem('kaviro.lang', 'en');"})
        view.goto((root / 'kaviro-web.html').as_uri())
        view.wait_until(READY)
        problems.equal(view.evaluate(FILE_MESSAGE), '', 'the one-file page: the message')
        choose_files(view, '#firmware-input', [rig.fixture(FIRMWARE)])
        shown = view.wait_until("document.getElementById('image').textContent.includes('0x') &&"
                                " document.getElementById('image').textContent")
        problems.expect('  0x000400-0x0017FF  40 blocks' in shown.split('\n'),
                        f'the one-file page: {shown!r}')
        errors = [text for level, text in view.console if level in ('error', 'exception')]
        problems.equal(errors, [], 'errors in the one-file page')
    finally:
        view.close()
    return problems


# ---- provisioned by IT

def provisioned(rig):
    """kernels/ beside the page: the serial kernel is used without asking
    (a write runs), the broken HID one is refused with the write's own
    words; a teacher's own file takes its place."""
    problems = Problems()
    root = page_folder(rig, 'provisioned')
    (root / 'kernels').mkdir()
    shutil.copy(rig.fixture(SERIAL_KERNEL), root / 'kernels')
    shutil.copy(rig.fixture(f'broken/{HID_KERNEL}'), root / 'kernels')
    server = Server(root)
    robot = rig.serial_robot()
    view = open_page(rig, f'{server.url}/index.html', robots=[robot])
    try:
        problems.expect(text_of(view, 'kernel-serial').startswith('provided by the school'),
                        f'the serial kernel: {text_of(view, "kernel-serial")!r}')
        message = text_of(view, 'kernels-message')
        problems.expect(f'kernels/{HID_KERNEL}' in message and
                        f"Could not read the writing program file '{HID_KERNEL}'." in message,
                        f'the broken provided kernel: {message!r}')
        # Only the serial link has its kernel: it is the one chosen.
        problems.equal(view.evaluate("document.querySelector('input[name=link]:checked').value"),
                       'serial', 'the preselected link')
        choose_files(view, '#firmware-input', [rig.fixture(FIRMWARE)])
        view.wait_until("document.getElementById('image').textContent.includes('0x')")
        click(view, '#write')
        result = view.wait_until(RESULT, timeout=120)
        problems.equal(result.split('\n')[0], 'The write is done.', 'the result')
        scenarios.check_flash(problems, robot.flash(), rig.image)
        choose_files(view, '#kernel-input', [rig.fixture(HID_KERNEL)])
        view.wait_until("document.getElementById('kernel-hid').textContent.startsWith('kept')")
        view.evaluate('indexedDB.deleteDatabase("kaviro"), localStorage.clear()')
    finally:
        close_page(view)
        robot.stop()
        server.stop()
    return problems


# ---- blocked by a setting or a policy

def blocked(rig):
    """Serial ports and HID devices blocked by the browser's setting (what
    DefaultSerialGuardSetting and DefaultWebHidGuardSetting set): the device
    chooser says so and names what to change. A frame whose permissions
    policy forbids both: the page says so at once."""
    problems = Problems()
    profile = rig.work / 'blocked-profile'
    (profile / 'Default').mkdir(parents=True)
    (profile / 'Default' / 'Preferences').write_text(json.dumps(
        {'profile': {'default_content_setting_values': {'serial_guard': 2, 'hid_guard': 2}}}))
    browser = cdp.Browser(profile, log=open(rig.work / 'chromium-blocked.log', 'w'))
    try:
        view = browser.new_page('about:blank')
        view.send('Page.addScriptToEvaluateOnNewDocument',
                  {'source': "localStorage.setItem('kaviro.lang', 'en');"})
        view.goto(f'{rig.url}/index.html')
        view.wait_until(READY)
        for link, words in (('serial', 'Serial ports'), ('hid', 'HID devices')):
            view.evaluate(f"document.querySelector('input[value={link}]').click()")
            click(view, '#choose-device')
            # The message about the link before may still show until this one comes.
            message = view.wait_until("!document.getElementById('device-message').hidden && "
                                      "document.getElementById('device-message').textContent"
                                      f".includes('{words}') && "
                                      "document.getElementById('device-message').textContent")
            problems.expect('blocks' in message and words in message and
                            ('SerialAllowUsbDevicesForUrls' if link == 'serial'
                             else 'WebHidAllowDevicesForUrls') in message,
                            f'{link} blocked: {message!r}')
        view.close()
    finally:
        browser.close()
    view = rig.browser.new_page(f'{rig.url}/harness.html')
    try:
        view.evaluate("(() => { const f = document.createElement('iframe');"
                      " f.allow = \"serial 'none'; hid 'none'\"; f.src = 'index.html';"
                      " document.body.append(f); })()")
        note = view.wait_until(
            "(() => { const d = document.querySelector('iframe').contentDocument;"
            " const m = d && d.getElementById('unsupported');"
            " return m && !m.hidden && m.textContent; })()")
        problems.expect('Permissions-Policy' in note, f'in a frame that forbids them: {note!r}')
    finally:
        view.close()
    return problems


# ---- keyboard and screen readers

NAMED_ROLES = {'button', 'combobox', 'radio', 'textbox', 'progressbar', 'checkbox', 'link',
               'DisclosureTriangle', 'ListBox', 'listbox', 'spinbutton'}

CONTRAST = '''(() => {
  const channels = (text) => (text.match(/[\\d.]+/g) || []).map(Number);
  const linear = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  const luminance = ([r, g, b]) => 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  const ratio = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
                            return (x + 0.05) / (y + 0.05); };
  const behind = (element) => {
    for (let e = element; e; e = e.parentElement) {
      const c = channels(getComputedStyle(e).backgroundColor);
      if (c.length === 3 || (c.length === 4 && c[3] > 0.5)) return c.slice(0, 3);
    }
    return [255, 255, 255];
  };
  const low = [];
  for (const element of document.querySelectorAll('body *')) {
    if (!element.checkVisibility() || element.closest(':disabled, .visually-hidden')) continue;
    const style = getComputedStyle(element);
    const own = [...element.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
    if (own) {
      const r = ratio(channels(style.color).slice(0, 3), behind(element));
      if (r < 4.5) low.push(`text of ${element.tagName}#${element.id}.${element.className}: ${r.toFixed(2)}`);
    }
  }
  // Borders that carry meaning: the drop zone, the bar, the controls.
  for (const element of document.querySelectorAll('#drop, progress, button:not(:disabled), select:not(:disabled), .button')) {
    if (!element.checkVisibility()) continue;
    const style = getComputedStyle(element);
    if (parseFloat(style.borderTopWidth) === 0) continue;
    const r = ratio(channels(style.borderTopColor).slice(0, 3), behind(element.parentElement));
    if (r < 3) low.push(`border of ${element.tagName}#${element.id}: ${r.toFixed(2)}`);
  }
  return low;
})()'''


def named(view, selector):
    """The accessibility node of the element: (role, name, ignored)."""
    document = view.send('DOM.getDocument')['root']['nodeId']
    node = view.send('DOM.querySelector', {'nodeId': document, 'selector': selector})['nodeId']
    ax = view.send('Accessibility.getPartialAXTree', {'nodeId': node, 'fetchRelatives': False})
    first = ax['nodes'][0]
    return (first.get('role', {}).get('value'), first.get('name', {}).get('value', ''),
            first.get('ignored', False))


def accessibility(rig):
    """Every control named, in the page's language; both file choosers in
    the tree and reachable by the keyboard; the bar named; text and borders
    with enough contrast."""
    problems = Problems()
    for lang, names in (('ja', {'#kernel-input': '書き込み用プログラムのファイルを選ぶ',
                                '#firmware-input': 'ファームウェアのファイルを選ぶ',
                                '#device': 'ロボットのデバイス',
                                '#progress': '書き込みの進み具合'}),
                        ('en', {'#kernel-input': 'Choose the writing program files',
                                '#firmware-input': 'Choose the firmware file',
                                '#device': 'The robot\'s device',
                                '#progress': 'Progress of the write'})):
        view = open_page(rig, f'{rig.url}/index.html', lang=lang)
        try:
            view.send('Accessibility.enable')
            for selector, name in names.items():
                role, found, ignored = named(view, selector)
                problems.expect(found == name and not ignored,
                                f'{lang}: {selector} is {role} {found!r}, ignored {ignored}')
            for selector in ('#kernel-input', '#firmware-input'):
                focused = view.evaluate(f"(() => {{ const e = document.querySelector('{selector}');"
                                        " e.focus(); return document.activeElement === e"
                                        " && e.tabIndex >= 0; })()")
                problems.expect(focused, f'{lang}: {selector} cannot take the focus')
            tree = view.send('Accessibility.getFullAXTree')['nodes']
            unnamed = [node.get('role', {}).get('value') for node in tree
                       if not node.get('ignored') and node.get('role', {}).get('value') in NAMED_ROLES
                       and not node.get('name', {}).get('value', '').strip()]
            problems.equal(unnamed, [], f'{lang}: controls without a name')
            english = [node['name']['value'] for node in tree
                       if lang == 'ja' and not node.get('ignored')
                       and node.get('role', {}).get('value') in NAMED_ROLES
                       and node.get('name', {}).get('value', '') in ('device', 'Choose a file…',
                                                                       'Choose files…', 'Write')]
            problems.equal(english, [], 'ja: English names')
            problems.equal(view.evaluate(CONTRAST), [], f'{lang}: too little contrast')
        finally:
            close_page(view)
    return problems


# ---- a file dropped during a write, and the screenshots

DROP_OTHER = '''(() => {
  const data = new DataTransfer();
  data.items.add(new File(['S1130000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEC\\n'], 'other.mot'));
  document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
})()'''

WRITING = {'ja': 'ファームウェアの転送中です', 'en': 'Writing the firmware'}


def write_and_shoot(rig, lang):
    """One language's screens: the first view, a write in progress (a file
    dropped on it refused), its result, and a robot that never answers."""
    problems = Problems()
    robot = rig.serial_robot('--pace')
    view = open_page(rig, f'{rig.url}/index.html', lang=lang, robots=[robot])
    try:
        set_size(view, *SIZES[0])
        view.evaluate("indexedDB.deleteDatabase('kaviro')")
        shoot(rig, view, f'web-first-{lang}', problems)
        choose_files(view, '#kernel-input', [rig.fixture(SERIAL_KERNEL), rig.fixture(HID_KERNEL)])
        view.wait_until("document.getElementById('kernels-message').hidden")
        choose_files(view, '#firmware-input', [rig.fixture(FIRMWARE)])
        view.wait_until("document.getElementById('image').textContent.includes('0x')")
        report = text_of(view, 'image')
        click(view, '#write')
        view.wait_until(f"document.getElementById('status').textContent.startsWith('{WRITING[lang]}')"
                        " && parseInt(document.getElementById('percent').textContent) > 20", timeout=120)
        view.evaluate(DROP_OTHER)
        refused = view.wait_until("!document.getElementById('drop-message').hidden && "
                                  "document.getElementById('drop-message').textContent")
        problems.expect(refused, 'a file dropped during the write was not refused')
        shoot(rig, view, f'web-writing-{lang}', problems, visible=('write', 'progress'))
        result = view.wait_until(RESULT, timeout=120)
        title = {'ja': '書き込みが終わりました。', 'en': 'The write is done.'}[lang]
        problems.equal(result.split('\n')[0], title, f'{lang}: the result')
        problems.expect(f'{FIRMWARE}' in result, f'{lang}: the result names another file: {result!r}')
        problems.equal(text_of(view, 'image'), report, f'{lang}: the report after the drop')
        problems.equal(view.evaluate("document.getElementById('progress').value"), 100, 'the bar')
        problems.equal(text_of(view, 'status'), '', f'{lang}: the status after the end')
        scenarios.check_flash(problems, robot.flash(), rig.image)
        shoot(rig, view, f'web-result-{lang}', problems, visible=('result',))
    finally:
        close_page(view)
        robot.stop()
    return problems


def start_failure(rig, lang, system):
    """A write to a robot that never answers, on system (its userAgentData
    platform), started: (view, robot)."""
    robot = rig.serial_robot('--fault', 'no-sync')

    def as_system(view):
        view.send('Emulation.setUserAgentOverride', {
            'userAgent': 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 '
                         '(KHTML, like Gecko) Chrome/156.0.0.0 Safari/537.36',
            'platform': 'Win32',
            'userAgentMetadata': {'platform': system, 'platformVersion': '10.0', 'architecture': 'x86',
                                  'model': '', 'mobile': False}})
    view = open_page(rig, f'{rig.url}/index.html', lang=lang, robots=[robot], before=as_system)
    set_size(view, *SIZES[0])
    choose_files(view, '#kernel-input', [rig.fixture(SERIAL_KERNEL)])
    view.wait_until("document.getElementById('kernel-serial').textContent.length > 0 && "
                    "!document.getElementById('kernel-serial').classList.contains('problem')")
    choose_files(view, '#firmware-input', [rig.fixture(FIRMWARE)])
    view.wait_until("document.getElementById('image').textContent.includes('0x')")
    click(view, '#write')
    return view, robot


def check_failure(rig, lang, system, view, robot):
    """The failure on a system without ModemManager: a red banner, the
    checklist as a list without ModemManager, the status cleared, the bar
    neutral."""
    problems = Problems()
    try:
        result = view.wait_until(RESULT, timeout=180)
        title = {'ja': '書き込みに失敗しました。', 'en': 'The write failed.'}[lang]
        problems.equal(result.split('\n')[0], title, f'{lang}: the result')
        items = view.evaluate("[...document.querySelectorAll('#result ul.checklist li')]"
                              ".map(li => li.textContent)")
        problems.expect(len(items) >= 3, f'{lang}: the checklist as a list: {items!r}')
        problems.expect(not any('ModemManager' in item for item in items) and
                        'ModemManager' not in result, f'{lang}: ModemManager on {system}: {result!r}')
        problems.equal(text_of(view, 'status'), '', f'{lang}: the status after the end')
        problems.equal(view.evaluate("document.getElementById('result').className"),
                       'banner failed', f'{lang}: the banner')
        problems.expect(view.evaluate("document.getElementById('progress').classList.contains('stopped')"),
                        f'{lang}: the bar is not neutral after the failure')
        shoot(rig, view, f'web-failure-{lang}', problems, visible=('result',))
        view.evaluate('indexedDB.deleteDatabase("kaviro"), localStorage.clear()')
    finally:
        close_page(view)
        robot.stop()
    return problems


def not_started(rig):
    """Write with a device but no kernel file: nothing starts, the robot is
    untouched, and the banner offers the kernel chooser; the kernel file
    dropped on the page is taken, and the banner goes."""
    problems = Problems()
    robot = rig.serial_robot()
    view = open_page(rig, f'{rig.url}/index.html', lang='ja', robots=[robot])
    try:
        choose_files(view, '#firmware-input', [rig.fixture(FIRMWARE)])
        view.wait_until("document.getElementById('image').textContent.includes('0x')")
        view.evaluate("document.getElementById('write').click()")
        result = view.wait_until(RESULT)
        problems.expect(result.startswith('書き込みは始まっていません。ロボットには触れていません。') and
                        '書き込みに失敗しました' not in result and
                        '書き込み用プログラムを選ぶ…' in result, f'no kernel file: {result!r}')
        problems.equal(view.evaluate("document.getElementById('result').className"),
                       'banner not-started', 'the banner')
        # The kernel file dropped on the page is taken as one; with it the
        # write lacks nothing and the banner goes.
        view.evaluate(f'''(async () => {{
          const bytes = await (await fetch('fixtures/{SERIAL_KERNEL}')).arrayBuffer();
          const data = new DataTransfer();
          data.items.add(new File([bytes], '{SERIAL_KERNEL}'));
          document.getElementById('drop').dispatchEvent(
            new DragEvent('drop', {{ dataTransfer: data, bubbles: true, cancelable: true }}));
        }})()''')
        view.wait_until("document.getElementById('kernel-serial').textContent.startsWith('保存済み')")
        problems.expect(view.wait_until("document.getElementById('result').hidden"),
                        'the banner stayed after the kernel file came')
        problems.expect('0x000400-0x0017FF' in text_of(view, 'image'),
                        'the dropped kernel file replaced the firmware')
        view.evaluate('indexedDB.deleteDatabase("kaviro"), localStorage.clear()')
    finally:
        close_page(view)
        robot.stop()
    problems.equal(robot.record()['controlStrings'], [], 'what the robot got')
    return problems


def screens(rig):
    """The screens in both languages; the two failures, which wait for the
    robot's silence, side by side."""
    problems = Problems()
    for lang in ('ja', 'en'):
        problems += write_and_shoot(rig, lang)
    systems = {'ja': 'Windows', 'en': 'Chrome OS'}
    started = {lang: start_failure(rig, lang, system) for lang, system in systems.items()}
    for lang, (view, robot) in started.items():
        problems += check_failure(rig, lang, systems[lang], view, robot)
    return problems


SCENARIOS = {
    'offline': offline,
    'core-retry': core_retry,
    'manifest': manifest,
    'file-url': file_url,
    'provisioned': provisioned,
    'blocked': blocked,
    'accessibility': accessibility,
    'not-started': not_started,
    'screens': screens,
}
