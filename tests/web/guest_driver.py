"""Inside the QEMU guest: serves the page's folder on 127.0.0.1, starts
Chromium once with the DevTools pipe, opens the test harness, and does what
the host asks over a line channel (the guest's second serial port), one JSON
object per line each way:

  {"id": N, "op": "evaluate", "page": P, "expression": E, "timeout": S}
  {"id": N, "op": "send", "page": P, "method": M, "params": {...}}
  {"id": N, "op": "new_page", "url": U}       -> the new page's number
  {"id": N, "op": "page_log", "page": P}      -> {"console": [...], "requests": [...]}
  {"id": N, "op": "close_page", "page": P}
  {"id": N, "op": "spawn", "argv": [...], "port_file": F}  -> a process number,
                                                once F holds a line (if given)
  {"id": N, "op": "stop", "process": K}      -> its exit status (after SIGTERM)
  {"id": N, "op": "wait", "process": K}      -> its exit status, when it ends
  {"id": N, "op": "exists", "path": F}       -> whether the guest has F
  {"id": N, "op": "trace_start", "categories": [...]}  Chromium's tracing, browser-wide
  {"id": N, "op": "trace_end", "path": F}    -> the trace's size, written to F as JSON
  {"id": N, "op": "quit"}

Answers are {"id": N, "result": ...} or {"id": N, "error": "..."}; the status
and end events of a running write come as {"progress": event}, and {"ready":
true} once the harness is up. Page 0 is the harness.
"""

import argparse
import base64
import functools
import http.server
import json
import os
import queue
import signal
import subprocess
import sys
import termios
import threading
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cdp  # noqa: E402

PORT = 8765  # the origin the enterprise policy grants the devices to


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Driver:
    def __init__(self, args):
        self.channel_in = os.open(args.channel, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.channel_in)
        attributes = termios.tcgetattr(self.channel_in)
        attributes[4] = attributes[5] = termios.B115200
        termios.tcsetattr(self.channel_in, termios.TCSANOW, attributes)
        self.write_lock = threading.Lock()
        self.pages = {}
        self.processes = {}
        self.next_page = 0
        self.next_process = 0
        server = http.server.ThreadingHTTPServer(
            ('127.0.0.1', PORT), functools.partial(QuietHandler, directory=args.root))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        log = open(args.log, 'w')
        started = time.monotonic()
        print('starting Chromium', flush=True)
        # Under TCG on a busy machine one command may take long.
        self.browser = cdp.Browser(args.profile, log=log, timeout=600,
                                   args=['--enable-logging=stderr', '--v=0'])
        harness = self.new_page(f'http://127.0.0.1:{PORT}/harness.html', timeout=600)
        try:
            self.pages[harness].wait_until('window.harnessReady === true', timeout=600)
        except cdp.CdpError:
            print('harness console:', self.pages[harness].console, file=sys.stderr)
            print('harness requests:', self.pages[harness].requests, file=sys.stderr)
            raise
        self.pages[harness].send('Runtime.addBinding', {'name': 'kaviroProgress'})
        self.browser.listeners.append(self.on_event)
        print(f'harness ready after {time.monotonic() - started:.1f} s', flush=True)
        self.say({'ready': True, 'seconds': round(time.monotonic() - started, 1)})

    def say(self, message):
        data = (json.dumps(message) + '\n').encode()
        with self.write_lock:
            view = memoryview(data)
            while view:
                view = view[os.write(self.channel_in, view):]

    def on_event(self, method, params, session):
        if method == 'Tracing.tracingComplete':
            self.traced.put(params.get('stream'))
        elif method == 'Runtime.bindingCalled' and params['name'] == 'kaviroProgress':
            self.say({'progress': json.loads(params['payload'])})

    def new_page(self, url, timeout=60):
        number = self.next_page
        self.next_page += 1
        page = self.browser.new_page()
        page.goto(url, timeout=timeout)
        self.pages[number] = page
        return number

    def handle(self, request):
        op = request['op']
        if op == 'evaluate':
            return self.pages[request['page']].evaluate(request['expression'],
                                                        timeout=request.get('timeout', 60))
        if op == 'send':
            return self.pages[request['page']].send(request['method'], request.get('params'))
        if op == 'new_page':
            return self.new_page(request['url'])
        if op == 'page_log':
            page = self.pages[request['page']]
            return {'console': page.console, 'requests': page.requests}
        if op == 'close_page':
            self.pages.pop(request['page']).close()
            return None
        if op == 'spawn':
            number = self.next_process
            self.next_process += 1
            port_file = request.get('port_file')
            if port_file and os.path.exists(port_file):
                os.unlink(port_file)
            log = open(request.get('log', os.devnull), 'w')
            self.processes[number] = subprocess.Popen(request['argv'], stdout=log, stderr=log)
            deadline = time.monotonic() + 30
            while port_file and not (os.path.exists(port_file) and open(port_file).read().strip()):
                if time.monotonic() > deadline or self.processes[number].poll() is not None:
                    raise RuntimeError(f'{request["argv"][0]} gave no {port_file}')
                time.sleep(0.02)
            return number
        if op == 'trace_start':
            self.traced = queue.Queue()
            self.browser.send('Tracing.start', {
                'transferMode': 'ReturnAsStream',
                'traceConfig': {'recordMode': 'recordAsMuchAsPossible',
                                'includedCategories': request['categories']}})
            return None
        if op == 'trace_end':
            return self.end_trace(request['path'])
        if op == 'exists':
            return os.path.exists(request['path'])
        if op == 'wait':
            return self.processes.pop(request['process']).wait()
        if op == 'stop':
            process = self.processes.pop(request['process'])
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
            return process.wait(timeout=30)
        raise ValueError(f'unknown op {op}')

    def end_trace(self, path):
        self.browser.send('Tracing.end')
        stream = self.traced.get(timeout=600)
        size = 0
        with open(path, 'wb') as out:
            while True:
                chunk = self.browser.send('IO.read', {'handle': stream, 'size': 1 << 20})
                data = chunk.get('data', '')
                data = base64.b64decode(data) if chunk.get('base64Encoded') else data.encode()
                out.write(data)
                size += len(data)
                if chunk.get('eof'):
                    break
        self.browser.send('IO.close', {'handle': stream})
        return size

    def answer(self, request):
        try:
            self.say({'id': request['id'], 'result': self.handle(request)})
        except Exception as error:  # the host reports it with the scenario
            self.say({'id': request['id'], 'error': f'{type(error).__name__}: {error}'})

    def serve(self):
        buffer = b''
        while True:
            chunk = os.read(self.channel_in, 65536)
            if not chunk:
                time.sleep(0.01)
                continue
            buffer += chunk
            while b'\n' in buffer:
                line, buffer = buffer.split(b'\n', 1)
                if not line.strip():
                    continue
                request = json.loads(line)
                if request['op'] == 'quit':
                    self.say({'id': request['id'], 'result': None})
                    return
                threading.Thread(target=self.answer, args=(request,), daemon=True).start()

    def close(self):
        for process in self.processes.values():
            process.terminate()
        self.browser.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--channel', default='/dev/ttyS1')
    parser.add_argument('--root', required=True)
    parser.add_argument('--profile', default='/tmp/profile')
    parser.add_argument('--log', default='/share/chromium.log')
    driver = Driver(parser.parse_args())
    try:
        driver.serve()
    finally:
        driver.close()


if __name__ == '__main__':
    main()
