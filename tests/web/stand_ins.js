// For the browser tests on a host without USB devices only (never shipped):
// a SerialPort and a HIDDevice that behave as Chromium's do towards a page,
// whose bytes the test driver (tests/web/bridge.py) carries to the virtual
// robot through a DevTools binding. The page's link code cannot tell them
// from the real ones; the guest tests use the real ones.

const pending = new Map();
let nextRequest = 1;

function request(message) {
  const seq = nextRequest++;
  return new Promise((resolve, reject) => {
    pending.set(seq, { resolve, reject });
    globalThis.kaviroTestBridge(JSON.stringify({ seq, ...message }));
  });
}

const toBase64 = (bytes) => {
  let text = '';
  for (const byte of bytes) text += String.fromCharCode(byte);
  return btoa(text);
};
const fromBase64 = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));

const ports = new Map();
const devices = new Map();

export class StandInSerialPort extends EventTarget {
  constructor(id, info = { usbVendorId: 0x0403, usbProductId: 0x6001 }) {
    super();
    this.id = id;
    this.info = info;
    this.readable = null;
    this.writable = null;
    ports.set(id, this);
  }

  getInfo() { return this.info; }

  async open({ baudRate }) {
    if (this.readable) throw new DOMException('The port is already open.', 'InvalidStateError');
    await request({ op: 'serial-open', id: this.id, baud: baudRate });
    this.readable = new ReadableStream({
      start: (controller) => { this.controller = controller; },
      cancel: () => { this.controller = null; },
    });
    this.writable = new WritableStream({
      write: (chunk) => request({ op: 'serial-write', id: this.id, data: toBase64(chunk) }),
    });
  }

  async setSignals() {}

  async close() {
    if (!this.readable) throw new DOMException('The port is already closed.', 'InvalidStateError');
    this.readable = null;
    this.writable = null;
    this.controller = null;
    await request({ op: 'serial-close', id: this.id });
  }

  // From the driver.
  deliver(bytes) {
    if (this.controller) this.controller.enqueue(bytes);
  }

  lose() {
    globalThis.lostAt ??= performance.now();
    if (this.controller) {
      this.controller.error(new DOMException('The device has been lost.', 'NetworkError'));
      this.controller = null;
    }
    this.dispatchEvent(new Event('disconnect'));
  }
}

export class StandInHidDevice extends EventTarget {
  constructor(id, vendorId = 0x1962, productId = 0x2010) {
    super();
    this.id = id;
    this.vendorId = vendorId;
    this.productId = productId;
    this.productName = 'Robot bridge (stand-in)';
    this.opened = false;
    devices.set(id, this);
  }

  async open() {
    await request({ op: 'hid-open', id: this.id });
    this.opened = true;
  }

  async close() {
    this.opened = false;
  }

  async sendReport(reportId, data) {
    if (!this.opened) throw new DOMException('The device must be opened first.', 'InvalidStateError');
    const report = new Uint8Array(1 + data.byteLength);
    report[0] = reportId;
    report.set(new Uint8Array(data.buffer ?? data, data.byteOffset ?? 0, data.byteLength), 1);
    await request({ op: 'hid-send', id: this.id, data: toBase64(report) });
  }

  // From the driver: the bridge's answer, without its report ID.
  deliver(bytes) {
    const event = new Event('inputreport');
    event.reportId = 0;
    event.device = this;
    event.data = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    this.dispatchEvent(event);
  }
}

// What the driver calls.
globalThis.standIns = {
  answer(seq, error) {
    const waiter = pending.get(seq);
    pending.delete(seq);
    if (!waiter) return;
    if (error) waiter.reject(new DOMException(error.message, error.name));
    else waiter.resolve();
  },
  serialData(id, data) { ports.get(id)?.deliver(fromBase64(data)); },
  serialLost(id) { ports.get(id)?.lose(); },
  hidReport(id, data) { devices.get(id)?.deliver(fromBase64(data)); },
};
