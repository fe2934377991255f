"""The test driver's half of the stand-in devices (tests/web/stand_ins.js).

A stand-in serial port's bytes go to the virtual robot's pseudo-terminal,
opened at the speed the page asked for, so the robot sees every speed as
from a real port; a stand-in HID device's reports go to the robot's USB
bridge behind kaviro-hid-robot-pipe. Test-only: the guest tests use the real
devices.
"""

import base64
import fcntl
import json
import os
import queue
import select
import subprocess
import termios
import threading
import tty

SPEEDS = {9600: termios.B9600, 19200: termios.B19200, 230400: termios.B230400}


class SerialEnd:
    """The robot's pty, opened as the page opens its stand-in port."""

    def __init__(self, page, port_id, path):
        self.page = page
        self.id = port_id
        self.path = path
        self.fd = None
        self.stop = None

    def open(self, baud):
        if baud not in SPEEDS:
            raise OSError(22, f'unsupported speed {baud}')
        fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(fd)
        attributes = termios.tcgetattr(fd)
        attributes[4] = attributes[5] = SPEEDS[baud]
        attributes[2] |= termios.CLOCAL | termios.CREAD
        termios.tcsetattr(fd, termios.TCSANOW, attributes)
        termios.tcflush(fd, termios.TCIFLUSH)
        self.fd = fd
        self.stop = threading.Event()
        threading.Thread(target=self._pump, args=(fd, self.stop), daemon=True).start()

    def _pump(self, fd, stop):
        while not stop.is_set():
            try:
                ready, _, _ = select.select([fd], [], [], 0.05)
            except (OSError, ValueError):
                return  # closed under the wait: the port was closed
            if not ready or stop.is_set():
                continue
            try:
                data = os.read(fd, 4096)
            except BlockingIOError:
                continue
            except OSError:
                data = b''
            if not data:
                # The robot's end went away (kaviro-sim's unplug fault): as a
                # pulled cable, the page's port fails and disconnects. A
                # hung-up terminal reads EIO or the end of the file.
                self.page.post(f'standIns.serialLost({self.id})')
                break
            self.page.post(f'standIns.serialData({self.id}, '
                           f'"{base64.b64encode(data).decode()}")')

    def write(self, data):
        view = memoryview(data)
        while view:
            try:
                n = os.write(self.fd, view)
            except BlockingIOError:
                select.select([], [self.fd], [], 1)
                continue
            except OSError:
                self.pull()  # the robot's end went away: the cable is out
                raise
            view = view[n:]

    def close(self):
        if self.fd is not None:
            self.stop.set()
            os.close(self.fd)
            self.fd = None

    def pull(self):
        """The cable comes out: the page's reads fail, the port disconnects."""
        if self.fd is not None:
            self.stop.set()
        self.page.post(f'standIns.serialLost({self.id})')


class HidEnd:
    """The robot's USB HID bridge behind kaviro-hid-robot-pipe."""

    def __init__(self, page, device_id, program, args=()):
        self.page = page
        self.id = device_id
        self.robot = subprocess.Popen([program, *args], stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE)

    def send(self, report):
        self.robot.stdin.write(report)
        self.robot.stdin.flush()
        if self.robot.stdout.read(1) == b'\1':
            reply = self.robot.stdout.read(65)
            data = base64.b64encode(reply[1:]).decode()
            self.page.post(f'standIns.hidReport({self.id}, "{data}")')

    def finish(self):
        """Ends the robot, which writes its record and flash."""
        self.robot.stdin.close()
        self.robot.wait(timeout=10)


class Bridge:
    """Answers a page's stand-in requests (the binding kaviroTestBridge)."""

    def __init__(self, page):
        self.page = page
        self.serial = {}
        self.hid = {}
        self.requests = queue.Queue()
        threading.Thread(target=self._serve, daemon=True).start()
        page.send('Runtime.addBinding', {'name': 'kaviroTestBridge'})
        page.browser.listeners.append(self._on_event)

    def _on_event(self, method, params, session):
        if session != self.page.session or method != 'Runtime.bindingCalled':
            return
        if params['name'] != 'kaviroTestBridge':
            return
        # Each request in order, off the pipe's reading thread.
        self.requests.put(json.loads(params['payload']))

    def _serve(self):
        while True:
            request = self.requests.get()
            if request is None:
                return
            self._answer(request)

    def _answer(self, request):
        error = None
        try:
            op = request['op']
            if op == 'serial-open':
                self.serial[request['id']].open(request['baud'])
            elif op == 'serial-write':
                self.serial[request['id']].write(base64.b64decode(request['data']))
            elif op == 'serial-close':
                self.serial[request['id']].close()
            elif op == 'hid-send':
                self.hid[request['id']].send(base64.b64decode(request['data']))
            # hid-open needs nothing here: the robot's end is started with the device.
        except OSError as failure:
            error = {'name': 'NetworkError', 'message': failure.strerror or str(failure)}
        answer = json.dumps(error) if error else 'null'
        self.page.post(f'standIns.answer({request["seq"]}, {answer})')

    def close(self):
        self.page.browser.listeners.remove(self._on_event)
        self.requests.put(None)
        for end in self.serial.values():
            end.close()
        for end in self.hid.values():
            end.finish()
