// Kaviro in a web page: the module API (docs/WEB.md). The checks, the write
// procedures, the events and the explanation of a failure are the C++ core
// of kaviro-cli compiled to WebAssembly (kaviro_core.wasm); only the link
// below it is the browser's (link.js).
//
//   import { writeFirmware, loadImage } from './kaviro.js';

import createKaviroCore from './kaviro_core.js';
import { PageLink, isHidDevice, describeLink, ROBOT_VENDOR_ID, ROBOT_PRODUCT_ID } from './link.js';

export { ROBOT_VENDOR_ID, ROBOT_PRODUCT_ID, isHidDevice };

// The kernel files that come with the robot, one per link.
export const SERIAL_KERNEL_FILE = 'write_19200_20100922.bin';
export const HID_KERNEL_FILE = 'write_20100628.bin';

// The kernel file a link needs.
export function kernelFileFor(link) {
  return isHidDevice(link) ? HID_KERNEL_FILE : SERIAL_KERNEL_FILE;
}

// 'ja' or 'en' by the browser's languages: the first that is Japanese or
// English decides, Japanese when none is.
export function browserLanguage() {
  for (const tag of globalThis.navigator?.languages ?? []) {
    const lower = tag.toLowerCase();
    if (lower.startsWith('ja')) return 'ja';
    if (lower.startsWith('en')) return 'en';
  }
  return 'ja';
}

// Browsers with JavaScript Promise Integration (Chrome 137 on) get the core
// built for it: the engine suspends the write procedure at each wait, where
// the Asyncify build unwinds the core's stack and rewinds it at every read.
// The one-file page carries only the Asyncify build.
const ENGINE_SUSPENDS = typeof WebAssembly === 'object' && typeof WebAssembly.Suspending === 'function' &&
                        typeof WebAssembly.promising === 'function' && !globalThis.kaviroEmbeddedCore;
// Each address written out whole: bundlers copy a file named in
// new URL('…', import.meta.url) only when it is a plain string.
const CORE_URL = ENGINE_SUSPENDS ? new URL('./kaviro_core_jspi.wasm', import.meta.url)
                                 : new URL('./kaviro_core.wasm', import.meta.url);

// The name of the compiled core this browser runs, as the page names it
// when it cannot be loaded: 'kaviro_core.wasm' or 'kaviro_core_jspi.wasm'.
export const CORE_FILE = CORE_URL.pathname.split('/').pop();

let wasmBinary = null;

// How often, and after what pauses, a failed fetch of the compiled core is
// tried again: a school's network drops a request now and then.
const FETCH_PAUSES_MS = [300, 1000, 3000];

async function fetchCore() {
  for (let attempt = 0; ; attempt++) {
    try {
      const response = await fetch(CORE_URL);
      if (!response.ok) throw new Error(`${CORE_FILE}: HTTP ${response.status}`);
      return await response.arrayBuffer();
    } catch (error) {
      if (attempt >= FETCH_PAUSES_MS.length) throw error;
      await new Promise((resolve) => setTimeout(resolve, FETCH_PAUSES_MS[attempt]));
    }
  }
}

// The compiled core's bytes, fetched once; a fetch that failed every time
// is forgotten, so that the next call starts afresh instead of failing for
// good.
function coreBinary() {
  if (!wasmBinary) {
    wasmBinary = fetchCore();
    wasmBinary.catch(() => { wasmBinary = null; });
  }
  return wasmBinary;
}

// A fresh instance of the core: every write has its own, as every
// kaviro-cli write has its own process.
async function newCore() {
  const settings = { print: (text) => console.log(text), printErr: (text) => console.warn(text) };
  // The one-file page (kaviro-web.html) carries the compiled core inside.
  if (globalThis.kaviroEmbeddedCore) return createKaviroCore(settings);
  const [binary, factory] = await Promise.all([
    coreBinary(), ENGINE_SUSPENDS ? import('./kaviro_core_jspi.js').then((m) => m.default) : createKaviroCore]);
  return factory({ ...settings, wasmBinary: binary });
}

// A file name the core's file system can hold, kept as the user knows it.
function fileName(name, fallback) {
  const clean = String(name ?? '').replace(/[/\0]/g, '_');
  return clean && clean !== '.' && clean !== '..' ? clean : fallback;
}

function takeString(core, pointer) {
  const text = core.UTF8ToString(pointer);
  core._free(pointer);
  return text;
}

let imageCore = null;

// The instance that reads images, checks kernel files and flash sizes:
// made once, made again after a failed attempt.
function sharedCore() {
  if (!imageCore) {
    imageCore = newCore();
    imageCore.catch(() => { imageCore = null; });
  }
  return imageCore;
}

// Fetches and starts the core ahead of its first use, so that a page learns
// at once when it cannot be loaded. Resolves when it is ready; rejects with
// the browser's reason after the retries; may be called again.
export async function loadCore() {
  await sharedCore();
}

// What `kaviro-cli image FILE --json` shows for the .mot file's bytes: the
// same object (end_address, data_bytes, records, blocks, written_blocks,
// blank_blocks, flash_size, fits, first_beyond when it does not fit,
// ranges [{begin, end}]) with the lines of its text form in both
// languages, lines: [{ja, en}]. A file that cannot be read gives
// {error: 'firmware-unreadable', error_ja, error_en}.
export async function loadImage(bytes, { name = 'firmware.mot', flashSize } = {}) {
  const core = await sharedCore();
  const file = fileName(name, 'firmware.mot');
  core.FS.mkdirTree('/image');
  core.FS.writeFile(`/image/${file}`, toBytes(bytes));
  try {
    const size = flashSize ?? core._kaviro_default_flash_size();
    const pointer = core.ccall('kaviro_image', 'number', ['string', 'string', 'number'],
                               ['/image', file, size >>> 0]);
    return JSON.parse(takeString(core, pointer));
  } finally {
    core.FS.unlink(`/image/${file}`);
  }
}

// The flash size text as kaviro-cli's --flash-size takes it (decimal, or
// hex after 0x, 1 to 16 MiB); null for anything else. Empty: the default.
export async function parseFlashSize(text) {
  const core = await sharedCore();
  const value = String(text ?? '').trim();
  if (value === '') return core._kaviro_default_flash_size();
  const size = core.ccall('kaviro_parse_flash_size', 'number', ['string'], [value]);
  return size === 0 ? null : size >>> 0;
}

// Whether a kernel file can be used, by the checks a write makes before it
// touches the robot: {ok: 1}, or {ok: 0, reason: 'kernel-file-missing',
// lines: [{ja, en}]} saying why. name: the file's name (a kernel file's own).
export async function checkKernel(bytes, name) {
  const core = await sharedCore();
  const file = fileName(name, SERIAL_KERNEL_FILE);
  core.FS.mkdirTree('/kernel-check');
  core.FS.writeFile(`/kernel-check/${file}`, toBytes(bytes));
  try {
    const pointer = core.ccall('kaviro_check_kernel', 'number', ['string', 'string'],
                               ['/kernel-check', file]);
    return JSON.parse(takeString(core, pointer));
  } finally {
    core.FS.unlink(`/kernel-check/${file}`);
  }
}

function toBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  throw new TypeError('expected the file\'s bytes (a Uint8Array or an ArrayBuffer)');
}

// One write. firmware and kernel are the files' bytes (kernel: the file
// kernelFileFor(link) names); link is a granted SerialPort or HIDDevice;
// onEvent receives every event of `kaviro-cli write --json -v`, the end
// event last; signal aborts as the Abort button does; flashSize as
// --flash-size; lang 'ja' or 'en' for the texts; name the firmware file's
// name for messages. Resolves to the end event: {result: 'written' |
// 'failed' | 'aborted', exit, stage, robot, device, ...}, with the
// summary's figures (bytes, blocks, blank_blocks, ms) and its line
// (summary) when written, else reason, text, detail and the rest.
export async function writeFirmware({
  firmware, kernel, link, onEvent, signal, flashSize, lang = browserLanguage(), name = 'firmware.mot',
} = {}) {
  if (!link) throw new TypeError('writeFirmware needs a link: a granted SerialPort or HIDDevice');
  const core = await newCore();
  const pageLink = new PageLink(link);
  core.kaviroLink = pageLink;
  core.kaviroEmit = (line) => {
    if (!onEvent) return;
    const started = pageLink.times ? performance.now() : 0;
    // A listener that throws must not unwind the core under a write.
    try {
      onEvent(JSON.parse(line));
    } catch (error) {
      console.error(error);
    }
    if (pageLink.times) pageLink.tally('events', performance.now() - started);
  };
  const hid = isHidDevice(link);
  const file = fileName(name, 'firmware.mot');
  core.FS.mkdirTree('/firmware');
  core.FS.mkdirTree('/kernels');
  core.FS.writeFile(`/firmware/${file}`, toBytes(firmware ?? new Uint8Array(0)));
  if (kernel && kernel.byteLength > 0) {
    core.FS.writeFile(`/kernels/${kernelFileFor(link)}`, toBytes(kernel));
  }
  const onAbort = () => {
    pageLink.abort();
    // Not from inside the core: an onEvent listener may abort while the
    // core is reporting to it; the core takes it at its next wait.
    queueMicrotask(() => core._kaviro_abort());
  };
  signal?.addEventListener('abort', onAbort);
  try {
    const size = flashSize ?? core._kaviro_default_flash_size();
    const pointer = await callWrite(core, [
      '/firmware', file, '/kernels', hid ? 1 : 0, size >>> 0, lang === 'ja' ? 1 : 0, describeLink(link),
      signal?.aborted ? 1 : 0]);
    return JSON.parse(takeString(core, pointer));
  } finally {
    signal?.removeEventListener('abort', onAbort);
    pageLink.dispose();
  }
}

// Calls kaviro_write and waits for its result. Its strings are put on the
// heap, not on the core's stack as ccall would: a core suspended by the
// engine keeps its frames on that stack while the page runs, and ccall
// would give their place back the moment the call first returns.
async function callWrite(core, args) {
  const strings = [];
  const values = args.map((value) => {
    if (typeof value !== 'string') return value;
    const pointer = core.allocateUTF8(value);
    strings.push(pointer);
    return pointer;
  });
  try {
    return await core.ccall('kaviro_write', 'number', values.map(() => 'number'), values, { async: true });
  } finally {
    for (const pointer of strings) core._free(pointer);
  }
}

// The rules of `kaviro-cli write --watch`, for a page that writes every
// robot as it is plugged in: which robot to write when, which device to
// leave alone, and the tally. The page gives each device a key of its own
// (the tracker's port); devices: [{key, serial, location, description,
// robot}]. Each call returns the actions: [{kind: 'write' | 'ignore' |
// 'unplugged' | 'held', robotId, attempt, key}]. One watch at a time: start()
// forgets the last one.
export class WatchRules {
  constructor(core) { this.core = core; }

  static async create() {
    const rules = new WatchRules(await sharedCore());
    rules.core._kaviro_watch_start();
    return rules;
  }

  // A fresh look at the devices present; gone: the keys whose disconnect
  // came since the last look (a quick replug still counts).
  update(devices, gone = []) {
    const lines = (list) => list.map((d) => [d.key, d.serial ?? '', d.location ?? '', d.description ?? '',
                                             d.robot === false ? '0' : '1']
      .map((field) => String(field).replace(/[\t\n]/g, ' ')).join('\t')).join('\n');
    const pointer = this.core.ccall('kaviro_watch_update', 'number', ['string', 'string'],
                                    [lines(devices), lines(gone.map((key) => ({ key })))]);
    return actionsFrom(takeString(this.core, pointer));
  }

  // The write of robotId ended with result ('written', 'failed', 'aborted').
  ended(robotId, result) {
    const code = result === 'written' ? 0 : result === 'aborted' ? 2 : 1;
    return actionsFrom(takeString(this.core, this.core._kaviro_watch_ended(robotId, code)));
  }

  // {written, failed, aborted, writing, waiting, ignored}
  tally() {
    const [written, failed, aborted, writing, waiting, ignored] =
      takeString(this.core, this.core._kaviro_watch_tally()).split('\t').map(Number);
    return { written, failed, aborted, writing, waiting, ignored };
  }
}

function actionsFrom(text) {
  return text.split('\n').filter(Boolean).map((line) => {
    const [kind, robotId, attempt, key] = line.split('\t');
    return { kind, robotId: Number(robotId), attempt: Number(attempt), key };
  });
}
