// The class-set mode: every granted robot is written as it is plugged in,
// as `kaviro-cli write --watch` does. The decisions (write, write again,
// leave alone) are the watch's own rules in the core (WatchRules); this file
// finds the devices, runs the writes side by side (each with a core of its
// own) and keeps one line per robot write for the screen and the CSV.
//
// A device is known by its browser object: Web Serial and WebHID give no
// serial number and no place on the bus, and a robot that is unplugged and
// plugged back comes as a new object, so it is written again (docs/WEB.md).

import { writeFirmware, WatchRules, ROBOT_VENDOR_ID, ROBOT_PRODUCT_ID, isHidDevice } from './kaviro.js';
import { describeLink } from './link.js';

// The page's key for each device object, for the rules.
const keys = new WeakMap();
let nextKey = 1;
function keyOf(device) {
  if (!keys.has(device)) keys.set(device, `device-${nextKey++}`);
  return keys.get(device);
}

// Whether the watch would write it: a serial port with a USB vendor ID (not
// Bluetooth's), a HID device with the robot bridge's IDs.
function isRobot(device) {
  if (isHidDevice(device)) return device.vendorId === ROBOT_VENDOR_ID && device.productId === ROBOT_PRODUCT_ID;
  const info = typeof device.getInfo === 'function' ? device.getInfo() : {};
  return info.usbVendorId !== undefined;
}

// The SHA-256 of bytes as sha256sum prints it.
export async function sha256Hex(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return [...digest].map((b) => b.toString(16).padStart(2, '0')).join('');
}

// "2026-04-01T10:42:07+09:00", as the watch's --log writes it.
export function isoLocalTime(date) {
  const two = (n) => String(n).padStart(2, '0');
  const offset = -date.getTimezoneOffset();
  const zone = `${offset < 0 ? '-' : '+'}${two(Math.floor(Math.abs(offset) / 60))}:${two(Math.abs(offset) % 60)}`;
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}T` +
         `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}${zone}`;
}

function csvField(text) {
  const value = String(text);
  return /[",\n\r]/.test(value) ? `"${value.replace(/"/g, '""')}"` : value;
}

export class ClassSet {
  // listDevices(): the granted devices of the link; write: writeFirmware's
  // options without link, onEvent and signal; sha256: the firmware's;
  // onChange(): the tally or a line changed.
  constructor({ listDevices, write, sha256, onChange }) {
    this.listDevices = listDevices;
    this.write = write;
    this.sha256 = sha256;
    this.onChange = onChange;
    this.lines = [];          // one per robot write, oldest first
    this.running = new Map(); // robotId -> {controller, promise}
    this.devices = new Map(); // key -> device, as last seen
    this.gone = new Set();    // keys whose disconnect came since the last look
    this.stopped = false;
    this.looking = Promise.resolve();
  }

  // The rules made, and a first look at what is plugged in already.
  start() {
    this.looking = (async () => {
      this.rules = await WatchRules.create();
      await this.look();
    })();
    return this.looking;
  }

  // A device came or went: look again, one look after another so that the
  // rules see every change in order.
  changed(event) {
    const gone = event?.type === 'disconnect' ? (event.device ?? event.port ?? event.target) : null;
    if (gone && keys.has(gone)) this.gone.add(keys.get(gone));
    this.looking = this.looking.catch(() => {}).then(() => this.look());
    return this.looking;
  }

  async look() {
    if (this.stopped) return;
    let devices = [];
    try {
      devices = await this.listDevices();
    } catch {
      devices = [];  // forbidden by a policy: the page says so
    }
    if (this.stopped) return;
    const present = devices.map((device) => {
      const key = keyOf(device);
      this.devices.set(key, device);
      return { key, description: describeLink(device), robot: isRobot(device) };
    });
    const gone = [...this.gone];
    this.gone.clear();
    this.act(this.rules.update(present, gone));
  }

  act(actions) {
    for (const action of actions) {
      if (action.kind === 'write') this.startWrite(action);
    }
    this.onChange();
  }

  startWrite({ robotId, attempt, key }) {
    const device = this.devices.get(key);
    const controller = new AbortController();
    const line = {
      robotId, attempt, device: `${describeLink(device)} #${robotId}`, started: new Date(),
      ended: null, result: null, seconds: null, text: '', stage: '',
    };
    this.lines.push(line);
    const promise = (async () => {
      let end;
      try {
        end = await writeFirmware({
          ...this.write,
          link: device,
          signal: controller.signal,
          onEvent: (event) => {
            if (event.stage && event.stage !== line.stage) {
              line.stage = event.stage;
              this.onChange();
            }
          },
        });
      } catch (error) {
        end = { result: 'failed', text: error?.message ?? String(error) };
      }
      line.ended = new Date();
      line.seconds = (line.ended - line.started) / 1000;
      line.result = end.result;
      line.end = end;
      line.text = end.result === 'written' ? '' : (end.text ?? '');
      this.running.delete(robotId);
      const next = this.rules.ended(robotId, end.result);
      if (!this.stopped) this.act(next);
      else this.onChange();
    })();
    this.running.set(robotId, { controller, promise });
  }

  // {written, failed, aborted, writing, waiting, ignored}
  tally() {
    return this.rules ? this.rules.tally()
      : { written: 0, failed: 0, aborted: 0, writing: 0, waiting: 0, ignored: 0 };
  }

  // Abort: every write under way stops at its next exchange with the robot;
  // no robot plugged in afterwards is written. Resolves when all have ended.
  async stop() {
    this.stopped = true;
    const writes = [...this.running.values()];
    for (const { controller } of writes) controller.abort();
    await Promise.all(writes.map(({ promise }) => promise));
  }

  // The session as the watch's --log keeps it, with a heading: the time,
  // the device, the serial number, the result, the seconds, the SHA-256.
  csv() {
    const rows = [['time', 'device', 'serial', 'result', 'seconds', 'sha256']];
    for (const line of this.lines) {
      if (!line.result) continue;
      rows.push([isoLocalTime(line.ended), line.device, '-', line.result, line.seconds.toFixed(1), this.sha256]);
    }
    return rows.map((row) => row.map(csvField).join(',')).join('\r\n') + '\r\n';
  }
}
