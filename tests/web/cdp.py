"""Headless Chromium driven over the DevTools protocol on a pipe.

Chromium started with --remote-debugging-pipe reads NUL-terminated JSON
commands on its file descriptor 3 and writes answers and events on 4, so no
websocket library is needed. One browser serves every test; each test opens
a page (a target) of its own.
"""

import json
import os
import queue
import subprocess
import threading
import time


class CdpError(RuntimeError):
    pass


def find_chromium():
    """The real binary: Debian's /usr/bin/chromium is a wrapper script."""
    for path in ('/usr/lib/chromium/chromium', '/usr/bin/chromium'):
        if os.access(path, os.X_OK):
            return path
    raise CdpError('chromium is not installed (apt-get install chromium)')


class Browser:
    def __init__(self, profile, args=(), log=None, binary=None, timeout=60):
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()

        def arrange():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        command = [binary or find_chromium(), '--headless=new', '--no-sandbox',
                   '--remote-debugging-pipe', f'--user-data-dir={profile}',
                   '--no-first-run', '--no-default-browser-check', '--disable-gpu',
                   '--disable-extensions', '--disable-background-networking',
                   '--disable-component-update', '--disable-sync', '--mute-audio',
                   '--disable-default-apps', '--disable-client-side-phishing-detection',
                   '--disable-component-extensions-with-background-pages',
                   '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
                   '--disable-features=Translate,OptimizationHints,MediaRouter,'
                   'OnDeviceModelService,AutofillServerCommunication',
                   '--metrics-recording-only', '--password-store=basic', '--no-pings',
                   *args, 'about:blank']
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=log or subprocess.DEVNULL,
                                        stderr=log or subprocess.DEVNULL,
                                        preexec_fn=arrange, close_fds=False)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.out = os.fdopen(to_browser_w, 'wb', buffering=0)
        self.inp = os.fdopen(from_browser_r, 'rb', buffering=0)
        self.lock = threading.Lock()
        self.write_lock = threading.Lock()
        self.next_id = 1
        self.pending = {}
        self.listeners = []  # functions (method, params, session) -> None
        self.closed = threading.Event()
        self.timeout = timeout  # for every command that names none
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        buffer = b''
        while True:
            chunk = self.inp.read(65536)
            if not chunk:
                break
            buffer += chunk
            while b'\0' in buffer:
                raw, buffer = buffer.split(b'\0', 1)
                message = json.loads(raw)
                if 'id' in message:
                    with self.lock:
                        waiter = self.pending.pop(message['id'], None)
                    if waiter:
                        waiter.put(message)
                else:
                    for listener in list(self.listeners):
                        listener(message.get('method'), message.get('params', {}),
                                 message.get('sessionId'))
        self.closed.set()
        with self.lock:
            for waiter in self.pending.values():
                waiter.put({'error': {'message': 'the browser closed its pipe'}})
            self.pending.clear()

    def send(self, method, params=None, session=None, timeout=None):
        """Sends a command and returns its result; raises CdpError on an error."""
        timeout = timeout or self.timeout
        waiter = queue.Queue()
        with self.lock:
            ident = self.next_id
            self.next_id += 1
            self.pending[ident] = waiter
        message = {'id': ident, 'method': method, 'params': params or {}}
        if session:
            message['sessionId'] = session
        self._write(message)
        try:
            answer = waiter.get(timeout=timeout)
        except queue.Empty:
            raise CdpError(f'{method}: no answer in {timeout} s') from None
        if 'error' in answer:
            raise CdpError(f'{method}: {answer["error"].get("message")}')
        return answer.get('result', {})

    def post(self, method, params=None, session=None):
        """Sends a command without waiting for its answer."""
        with self.lock:
            ident = self.next_id
            self.next_id += 1
        message = {'id': ident, 'method': method, 'params': params or {}}
        if session:
            message['sessionId'] = session
        self._write(message)

    def _write(self, message):
        with self.write_lock:
            self.out.write(json.dumps(message).encode() + b'\0')

    def new_page(self, url='about:blank'):
        target = self.send('Target.createTarget', {'url': 'about:blank'})['targetId']
        session = self.send('Target.attachToTarget',
                            {'targetId': target, 'flatten': True})['sessionId']
        page = Page(self, target, session)
        if url != 'about:blank':
            page.goto(url)
        return page

    def close(self):
        try:
            self.send('Browser.close', timeout=30)
        except CdpError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Page:
    def __init__(self, browser, target, session):
        self.browser = browser
        self.target = target
        self.session = session
        self.console = []  # (level, text)
        self.requests = []  # every URL the page asked for
        self.events = queue.Queue()
        browser.listeners.append(self._on_event)
        self.send('Runtime.enable')
        self.send('Page.enable')
        self.send('Network.enable')

    def _on_event(self, method, params, session):
        if session != self.session:
            return
        if method == 'Runtime.consoleAPICalled':
            text = ' '.join(str(a.get('value', a.get('description', ''))) for a in params['args'])
            self.console.append((params['type'], text))
        elif method == 'Runtime.exceptionThrown':
            details = params['exceptionDetails']
            text = details.get('exception', {}).get('description') or details.get('text')
            self.console.append(('exception', text))
        elif method == 'Network.requestWillBeSent':
            request = params['request']
            self.requests.append({'url': request['url'], 'method': request['method'],
                                  'postData': request.get('hasPostData', False)})
        self.events.put((method, params))

    def send(self, method, params=None, timeout=None):
        return self.browser.send(method, params, self.session, timeout)

    def goto(self, url, timeout=60):
        self.send('Page.navigate', {'url': url})
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.evaluate('document.readyState') == 'complete':
                return
            time.sleep(0.05)
        raise CdpError(f'{url} did not load in {timeout} s')

    def evaluate(self, expression, timeout=60):
        """The value of expression (awaited when it is a promise)."""
        result = self.send('Runtime.evaluate',
                           {'expression': expression, 'awaitPromise': True,
                            'returnByValue': True}, timeout=timeout)
        if 'exceptionDetails' in result:
            details = result['exceptionDetails']
            text = details.get('exception', {}).get('description') or details.get('text')
            raise CdpError(f'in the page: {text}')
        return result['result'].get('value')

    def post(self, expression):
        """Runs expression in the page without waiting for it."""
        self.browser.post('Runtime.evaluate', {'expression': expression}, self.session)

    def wait_until(self, expression, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.05)
        raise CdpError(f'not true within {timeout} s: {expression}')

    def close(self):
        self.browser.listeners.remove(self._on_event)
        try:
            self.browser.send('Target.closeTarget', {'targetId': self.target})
        except CdpError:
            pass
