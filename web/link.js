// The page's side of the link: the granted Web Serial port or WebHID device,
// with the operations the core's link files call (src/link/serial_web.cpp,
// src/link/hid_web.cpp). Every call is a promise; the core waits on it
// through Asyncify. Nothing here knows the robot's protocol.

// The robot's USB HID bridge.
export const ROBOT_VENDOR_ID = 0x1962;
export const ROBOT_PRODUCT_ID = 0x2010;

// The kinds of failure the core tells apart (LinkFault in src/link/link_report.h).
const FAULT = { notFound: 1, permission: 2, busy: 3, gone: 4, other: 5 };

// Web Serial reads in chunks of up to this many bytes; a write is far smaller.
const SERIAL_BUFFER = 4096;

// A timer that a hidden tab does not slow down: the page's own timers are
// held to one tick a second there, which would stretch every pause of a
// USB HID write; a dedicated worker's are not.
class Timer {
  constructor() {
    this.waiting = new Map();
    this.next = 1;
    // The alarm (id 0): one timer for every wait with a deadline, set
    // again only when a wait needs it sooner, so that an exchange that ends
    // within its time costs no message to the worker.
    this.alarmAt = Infinity;
    this.onAlarm = () => {};
    try {
      const source = 'const t = new Map();' +
        'onmessage = e => { const { id, ms } = e.data; clearTimeout(t.get(id));' +
        ' t.set(id, setTimeout(() => { t.delete(id); postMessage(id); }, ms)); };';
      const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
      this.worker = new Worker(url);
      URL.revokeObjectURL(url);
      this.worker.onmessage = (e) => {
        if (e.data === 0) {
          this.rang();
          return;
        }
        const resolve = this.waiting.get(e.data);
        this.waiting.delete(e.data);
        if (resolve) resolve();
      };
    } catch {
      this.worker = null;  // a page that may start no worker: the page's timers do
    }
  }

  // Resolves after ms.
  sleep(ms) {
    const id = this.next++;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      if (this.worker) {
        this.worker.postMessage({ id, ms });
      } else {
        setTimeout(() => { this.waiting.delete(id); resolve(); }, ms);
      }
    });
  }

  // onAlarm runs at deadline (performance.now()) or sooner; a call that
  // finds the alarm already due by then changes nothing.
  alarm(deadline) {
    if (deadline >= this.alarmAt) return;
    this.alarmAt = deadline;
    const ms = Math.max(0, Math.ceil(deadline - performance.now()));
    if (this.worker) {
      this.worker.postMessage({ id: 0, ms });
    } else {
      clearTimeout(this.pageAlarm);
      this.pageAlarm = setTimeout(() => this.rang(), ms);
    }
  }

  rang() {
    this.alarmAt = Infinity;
    this.onAlarm();
  }

  close() {
    if (this.worker) this.worker.terminate();
    else clearTimeout(this.pageAlarm);
    for (const resolve of this.waiting.values()) resolve();
    this.waiting.clear();
  }
}

// True for a WebHID device (or a stand-in for one), false for a serial port.
export function isHidDevice(link) {
  return link != null && typeof link.sendReport === 'function';
}

// How the core names the device in its messages and its end event.
export function describeLink(link) {
  if (isHidDevice(link)) return 'USB HID';
  const info = typeof link?.getInfo === 'function' ? link.getInfo() : {};
  if (info.usbVendorId !== undefined) {
    const hex = (n) => n.toString(16).padStart(4, '0');
    return `USB ${hex(info.usbVendorId)}:${hex(info.usbProductId ?? 0)}`;
  }
  return 'Web Serial';
}

export class PageLink {
  // link: a granted SerialPort or HIDDevice.
  constructor(link) {
    this.link = link;
    this.hid = isHidDevice(link);
    this.name = describeLink(link);
    this.timer = new Timer();
    this.timer.onAlarm = () => this.wake();
    this.aborted = false;
    this.lost = false;
    this.failure = { fault: FAULT.other, words: '' };
    this.wakers = [];
    // A benchmark's tally of where a serial write's time goes (tests/web
    // run_guest.py --bench): the page sets globalThis.kaviroLinkTimes to {}
    // before the write. Nothing is measured otherwise.
    this.times = globalThis.kaviroLinkTimes ?? null;
    // A port or device that goes away ends every wait at once.
    this.onDisconnect = (event) => {
      const gone = event.target === link || event.device === link || event.port === link;
      if (!gone) return;
      this.lost = true;
      this.wake();
    };
    if (typeof link.addEventListener === 'function') {
      link.addEventListener('disconnect', this.onDisconnect);
    }
    if (this.hid && globalThis.navigator?.hid) {
      navigator.hid.addEventListener('disconnect', this.onDisconnect);
    }
  }

  // The write was aborted: waits end now, the core stops at its next look.
  abort() {
    this.aborted = true;
    this.wake();
  }

  // Everything let go; the write has ended.
  dispose() {
    if (typeof this.link.removeEventListener === 'function') {
      this.link.removeEventListener('disconnect', this.onDisconnect);
    }
    if (this.hid && globalThis.navigator?.hid) {
      navigator.hid.removeEventListener('disconnect', this.onDisconnect);
    }
    this.timer.close();
  }

  device() { return this.name; }
  fault() { return this.failure.fault; }
  words() { return this.failure.words; }
  async pause(ms) {
    this.flush();  // what the core wrote goes out before the pause, not after it
    const started = this.times ? performance.now() : 0;
    await this.timer.sleep(ms);
    // Counted with the time between the reads around it, apart from it.
    if (this.times) this.paused = (this.paused ?? 0) + performance.now() - started;
  }

  // Adds ms to the benchmark's figure name, and counts it.
  tally(name, ms) {
    const times = this.times;
    times[name] = (times[name] ?? 0) + ms;
    times[`${name}Count`] = (times[`${name}Count`] ?? 0) + 1;
  }

  // ---- waiting

  wake() {
    const wakers = this.wakers;
    this.wakers = [];
    for (const resolve of wakers) resolve();
  }

  // Resolves when ready() holds, or after ms, or on an abort or a loss.
  async waitFor(ready, ms) {
    if (ready() || this.aborted || this.lost) return;
    const deadline = performance.now() + ms;
    // The shared alarm may ring for an earlier deadline: the wait goes on
    // until its own has come.
    while (!ready() && !this.aborted && !this.lost && performance.now() < deadline) {
      this.timer.alarm(deadline);
      await new Promise((resolve) => this.wakers.push(resolve));
    }
  }

  // Resolves when ready() holds, or on an abort or a loss; no time limit.
  async waitUntil(ready) {
    while (!ready() && !this.aborted && !this.lost) {
      await new Promise((resolve) => this.wakers.push(resolve));
    }
  }

  // Keeps what the browser said for the core's report; returns value.
  failed(error, opening, value = false) {
    const name = error?.name ?? '';
    const message = error?.message ?? String(error);
    let fault = FAULT.other;
    if (name === 'NotFoundError') fault = opening ? FAULT.notFound : FAULT.gone;
    else if (name === 'SecurityError' || name === 'NotAllowedError') fault = FAULT.permission;
    else if (name === 'InvalidStateError') fault = opening ? FAULT.busy : FAULT.other;
    else if (name === 'NetworkError' && (!opening || this.lost)) fault = FAULT.gone;
    if (this.lost) fault = FAULT.gone;
    this.failure = { fault, words: name ? `${name}: ${message}` : message };
    return value;
  }

  // The device went away (its disconnect event came); returns value.
  lostFailure(value = false) {
    this.failure = { fault: FAULT.gone, words: 'NetworkError: The device has been lost.' };
    return value;
  }

  // ---- Web Serial

  async serialOpen(baud) {
    const port = this.link;
    try {
      await port.open({ baudRate: baud, dataBits: 8, stopBits: 1, parity: 'none',
                        flowControl: 'none', bufferSize: SERIAL_BUFFER });
    } catch (error) {
      return this.failed(error, true);
    }
    // DTR and RTS inactive, as on every other platform.
    try {
      await port.setSignals({ dataTerminalReady: false, requestToSend: false });
    } catch {
      // a port without modem lines
    }
    this.chunks = [];
    this.readError = null;
    this.writeError = null;
    this.lastWrite = null;
    this.outgoing = [];
    this.writer = port.writable.getWriter();
    this.reader = port.readable.getReader();
    this.pump = this.pumpSerial(this.reader);
    return true;
  }

  // Collects every chunk as it comes, so that a read finds what arrived
  // while the core was busy elsewhere.
  async pumpSerial(reader) {
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        if (value && value.length) {
          if (this.times && this.chunks.length === 0) this.arrivedAt = performance.now();
          this.chunks.push(value);
          this.wake();
        }
      }
    } catch (error) {
      this.readError = error;
      this.wake();
    }
  }

  async serialClose() {
    const port = this.link;
    if (!this.reader) return;
    // What was written goes out before the port closes.
    this.flush();
    try { await this.lastWrite; } catch { /* noted as the write's failure */ }
    try { await this.reader.cancel(); } catch { /* gone already */ }
    await this.pump;
    try { this.reader.releaseLock(); } catch { /* released */ }
    try { this.writer.releaseLock(); } catch { /* released */ }
    this.reader = null;
    this.writer = null;
    try { await port.close(); } catch { /* a lost port closes itself */ }
  }

  // Takes the bytes for the port without waiting for them to go out, as a
  // write to a POSIX terminal hands them to the kernel: the port keeps their
  // order, and the next call learns of a failure. False when an earlier
  // write failed or the port is gone. The writes between two waits reach the
  // port as one (flush), so that a block's eight pieces cost one trip
  // through the browser, not eight; nothing waits on them in between.
  serialWrite(bytes) {
    if (this.lost) return this.lostFailure();
    if (this.writeError) return this.failed(this.writeError, false);
    this.outgoing.push(bytes);
    return true;
  }

  // Hands the gathered bytes to the port; the core is about to wait.
  flush() {
    if (!this.outgoing?.length) return;
    let bytes = this.outgoing[0];
    if (this.outgoing.length > 1) {
      bytes = new Uint8Array(this.outgoing.reduce((n, piece) => n + piece.length, 0));
      let at = 0;
      for (const piece of this.outgoing) {
        bytes.set(piece, at);
        at += piece.length;
      }
    }
    this.outgoing = [];
    if (this.times) this.tally('writes', 0);
    const written = this.writer.write(bytes);
    written.catch((error) => {
      this.writeError ??= error;
      this.wake();
    });
    this.lastWrite = written;
  }

  available() {
    let n = 0;
    for (const chunk of this.chunks) n += chunk.length;
    return n;
  }

  // Up to max bytes, waiting up to ms for the first: the bytes (perhaps
  // none), or null when the port failed.
  async serialRead(max, ms) {
    this.flush();
    const entered = this.times ? performance.now() : 0;
    const waiting = this.times && this.chunks.length === 0;
    if (this.times && this.returnedAt !== undefined) {
      this.tally('between', entered - this.returnedAt - (this.paused ?? 0));
      this.tally('pause', this.paused ?? 0);
    }
    if (this.times) this.paused = 0;
    // The time allowed for an answer starts once what was written has gone
    // out, as on a terminal, where a write returns once the system has the
    // bytes. An answer that is already here ends the wait for the write too:
    // the port's own write confirmation comes no sooner than the answer and
    // waiting for it would add its round trip to every exchange.
    if (this.lastWrite) {
      const pending = this.lastWrite;
      let out = false;
      const settled = () => { out = true; this.wake(); };
      pending.then(settled, settled);
      await this.waitUntil(() => out || this.chunks.length > 0 || this.readError !== null ||
                                 this.writeError !== null);
      if (out && this.lastWrite === pending) this.lastWrite = null;
    }
    await this.waitFor(() => this.chunks.length > 0 || this.readError !== null ||
                             this.writeError !== null, ms);
    if (this.times) this.timeRead(entered, waiting);
    if (this.chunks.length === 0) {
      const error = this.readError ?? this.writeError;
      if (error) return this.failed(error, false, null);
      if (this.lost) return this.lostFailure(null);
      return new Uint8Array(0);
    }
    return this.take(max);
  }

  // Up to max of the bytes already here, without waiting: a read that finds
  // its answer arrived costs the core no suspension.
  serialTake(max) {
    this.flush();
    if (this.chunks.length === 0) return null;
    if (this.times) {
      this.tally('taken', 0);
      this.returnedAt = performance.now();
    }
    return this.take(max);
  }

  take(max) {
    const out = new Uint8Array(Math.min(max, this.available()));
    let at = 0;
    while (at < out.length) {
      const chunk = this.chunks[0];
      const take = Math.min(chunk.length, out.length - at);
      out.set(chunk.subarray(0, take), at);
      at += take;
      if (take === chunk.length) this.chunks.shift();
      else this.chunks[0] = chunk.subarray(take);
    }
    return out;
  }

  // The benchmark's split of one read: waiting for the port's bytes, and
  // the page's own turns from their arrival to the read's end.
  timeRead(entered, waiting) {
    const now = performance.now();
    this.returnedAt = now;
    if (this.chunks.length === 0) {
      this.tally('silent', now - entered);
    } else if (!waiting) {
      this.tally('buffered', now - entered);
    } else {
      this.tally('wait', this.arrivedAt - entered);
      this.tally('after', now - this.arrivedAt);
    }
  }

  serialDiscard() {
    this.chunks = [];
  }

  // ---- WebHID

  async hidOpen() {
    const device = this.link;
    if (device.vendorId !== ROBOT_VENDOR_ID || device.productId !== ROBOT_PRODUCT_ID) {
      const hex = (n) => (n ?? 0).toString(16).padStart(4, '0');
      this.failure = {
        fault: FAULT.notFound,
        words: `the device is ${hex(device.vendorId)}:${hex(device.productId)}, not the robot's bridge (1962:2010)`,
      };
      return false;
    }
    try {
      if (!device.opened) await device.open();
    } catch (error) {
      return this.failed(error, true);
    }
    this.reports = [];
    this.onReport = (event) => {
      const data = event.data;
      this.reports.push(new Uint8Array(data.buffer, data.byteOffset, data.byteLength).slice());
      this.wake();
    };
    device.addEventListener('inputreport', this.onReport);
    return true;
  }

  async hidClose() {
    const device = this.link;
    if (!this.onReport) return;
    device.removeEventListener('inputreport', this.onReport);
    this.onReport = null;
    try { await device.close(); } catch { /* a lost device closes itself */ }
  }

  // report: the report ID, then the bridge's 64 bytes. 1 sent, 0 the time
  // ran out, -1 the device failed.
  async hidSend(report, ms) {
    if (this.lost) return this.lostFailure(-1);
    const sent = this.link.sendReport(report[0], report.subarray(1)).then(() => true);
    const timeout = this.timer.sleep(ms).then(() => false);
    try {
      if (await Promise.race([sent, timeout])) return 1;
    } catch (error) {
      return this.failed(error, false, -1);
    }
    sent.catch(() => {});  // its end no longer matters
    return this.lost ? this.lostFailure(-1) : 0;
  }

  // The next input report's bytes, 0 when none came within ms (or an abort
  // woke the wait), -1 when the device went away.
  async hidReceive(ms) {
    await this.waitFor(() => this.reports.length > 0, ms);
    if (this.reports.length > 0) return this.reports.shift();
    if (this.lost) return this.lostFailure(-1);
    return 0;
  }
}
