"""Virtual robots for the browser scenarios in the QEMU guest (run_guest.py
and class_guest.py, which run_guest imports: hence a module of their own).
"""

import json
import subprocess
import time

from sim_folder import SimFolder


class SerialSim(SimFolder):
    """kaviro-sim serial on this machine, its pseudo-terminal behind a QEMU
    chardev of the same name: the robot at the far end of a usb-serial
    device that is plugged into the guest with that chardev."""

    def __init__(self, rig, name, args):
        self.rig = rig
        self.chardev = name
        self.dir = rig.work / name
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
        rig.monitor(f'chardev-add serial,id={name},path={port_file.read_text().strip()}')

    def close(self, timeout=60):
        """Once its usb-serial device is unplugged: the chardev goes (QEMU
        frees it only when the device has gone) and kaviro-sim ends, having
        written its record and flash."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.rig.monitor(f'chardev-remove {self.chardev}')
                break
            except RuntimeError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=10)


class HidSim:
    """kaviro-sim's USB HID bridge inside the guest: a USB gadget or uhid,
    plugged in as it starts. Its serial number is its name; its record and
    flash come back over the share."""

    def __init__(self, rig, name, kind, args):
        self.rig = rig
        self.name = name
        self.process = rig.channel.call(
            'spawn', argv=['/kaviro/sim/kaviro-sim', kind, '--serial-number', name,
                           '--port-file', f'/tmp/{name}.node', '--record', f'/share/{name}.json',
                           '--flash-dump', f'/share/{name}.flash', *args],
            port_file=f'/tmp/{name}.node', log=f'/share/{name}.log')

    def bind(self, udc):
        """A gadget's cable: unbound from its controller (udc '') it is
        pulled, bound again it is plugged back, the robot's state kept."""
        script = ('for g in /sys/kernel/config/usb_gadget/*; do '
                  f'[ "$(cat "$g/strings/0x409/serialnumber")" = {self.name} ] && '
                  f'echo "{udc}" >"$g/UDC" && exit 0; done; exit 1')
        status = self.rig.channel.call(
            'wait', process=self.rig.channel.call('spawn', argv=['sh', '-c', script]))
        if status != 0:
            raise RuntimeError(f'{self.name}: could not bind the gadget to {udc!r}')

    def stop(self):
        self.rig.channel.call('stop', process=self.process)

    def record(self):
        return json.loads((self.rig.share / f'{self.name}.json').read_text())

    def flash(self):
        return (self.rig.share / f'{self.name}.flash').read_bytes()
