// The page: what the Windows dialog offers (the file, the link, Write, the
// bar and the status line, Abort), plus what the command line added (the
// image's blocks and fit, the flash size, the explanation of a failure).
// It drives a write only through the module API of kaviro.js.

import {
  writeFirmware, loadImage, checkKernel, parseFlashSize, browserLanguage,
  SERIAL_KERNEL_FILE, HID_KERNEL_FILE, ROBOT_VENDOR_ID, ROBOT_PRODUCT_ID,
} from './kaviro.js';
import { KernelStore } from './kernel_store.js';
import { TEXTS } from './page_texts.js';

const $ = (id) => document.getElementById(id);

const state = {
  lang: localStorage.getItem('kaviro.lang') ?? browserLanguage(),
  kernels: new KernelStore(),
  kernelProblems: [],  // [{ja, en}] from the last files chosen
  firmware: null,      // {name, bytes, image}
  devices: [],         // the granted devices of the chosen link
  writing: null,       // the AbortController of the running write
  result: null,        // the last end event
  deviceMessage: null, // a key of TEXTS or a function of the language
};

const t = (key, ...args) => {
  const text = TEXTS[state.lang][key];
  return typeof text === 'function' ? text(...args) : text;
};

const linkKind = () => document.querySelector('input[name=link]:checked').value;

// ---- languages

function applyLanguage() {
  document.documentElement.lang = state.lang;
  for (const element of document.querySelectorAll('[data-text]')) {
    element.textContent = t(element.dataset.text);
  }
  document.title = t('title');
  showSupport();
  showKernels();
  showImage();
  showDevices();
  showResult();
}

$('language').addEventListener('click', () => {
  state.lang = state.lang === 'ja' ? 'en' : 'ja';
  localStorage.setItem('kaviro.lang', state.lang);
  applyLanguage();
});

// ---- what this browser can do

const hasSerial = () => 'serial' in navigator;
const hasHid = () => 'hid' in navigator;

function showSupport() {
  const message = $('unsupported');
  let text = '';
  if (!window.isSecureContext) text = t('unsupportedSecure');
  else if (!hasSerial() && !hasHid()) text = t('unsupportedBoth');
  else if (!hasSerial()) text = t('unsupportedSerial');
  else if (!hasHid()) text = t('unsupportedHid');
  message.textContent = text;
  message.hidden = text === '';
  document.querySelector('input[value=serial]').disabled = !hasSerial();
  document.querySelector('input[value=hid]').disabled = !hasHid();
  if (!hasSerial() && hasHid()) document.querySelector('input[value=hid]').checked = true;
}

// ---- the kernel files

function kernelKind(name) {
  // A browser that saved the file twice calls it "name (1).bin".
  const plain = name.replace(/ \(\d+\)(?=\.[^.]*$)/, '');
  if (plain === SERIAL_KERNEL_FILE) return SERIAL_KERNEL_FILE;
  if (plain === HID_KERNEL_FILE) return HID_KERNEL_FILE;
  return null;
}

function showKernels() {
  const missing = [];
  for (const [id, name] of [['kernel-serial', SERIAL_KERNEL_FILE], ['kernel-hid', HID_KERNEL_FILE]]) {
    const bytes = state.kernels.get(name);
    $(id).textContent = bytes ? t('kernelStored', bytes.length) : t('kernelMissing');
    $(id).className = bytes ? 'good' : 'problem';
    if (!bytes) missing.push(name);
  }
  const lines = state.kernelProblems.map((line) => (typeof line === 'function' ? line() : line[state.lang]));
  if (missing.length > 0) lines.push(t('kernelsMissing', missing));
  $('kernels-message').textContent = lines.join('\n');
  $('kernels-message').hidden = lines.length === 0;
}

$('kernel-input').addEventListener('change', async (event) => {
  state.kernelProblems = [];
  for (const file of event.target.files) {
    const name = kernelKind(file.name);
    if (!name) {
      state.kernelProblems.push(() => t('kernelUnknown', file.name));
      continue;
    }
    const bytes = new Uint8Array(await file.arrayBuffer());
    const check = await checkKernel(bytes, name);
    if (!check.ok) {
      state.kernelProblems.push(...check.lines);
      continue;
    }
    try {
      await state.kernels.put(name, bytes);
    } catch (error) {
      state.kernelProblems.push(() => t('storageFailed', error?.message ?? String(error)));
    }
  }
  event.target.value = '';
  showKernels();
});

$('kernels-forget').addEventListener('click', async () => {
  await state.kernels.clear();
  state.kernelProblems = [];
  showKernels();
});

// ---- the firmware

async function flashSize() {
  return parseFlashSize($('flash-size').value);
}

function showImage() {
  const image = state.firmware?.image;
  const view = $('image');
  if (!image) {
    view.textContent = '';
    return;
  }
  if (image.error) {
    view.textContent = image[`error_${state.lang}`];
    view.className = 'problem';
    return;
  }
  view.textContent = image.lines.map((line) => line[state.lang]).join('\n');
  view.className = image.fits ? '' : 'problem';
}

async function loadFirmware(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const size = await flashSize();
  const image = await loadImage(bytes, { name: file.name, flashSize: size ?? undefined });
  state.firmware = { name: file.name, bytes, image };
  state.result = null;
  showResult();
  showImage();
}

$('firmware-input').addEventListener('change', (event) => {
  const file = event.target.files[0];
  if (file) loadFirmware(file);
  event.target.value = '';
});

const drop = $('drop');
for (const type of ['dragenter', 'dragover']) {
  drop.addEventListener(type, (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
}
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  const file = event.dataTransfer.files[0];
  if (file) loadFirmware(file);
});
// A file dropped beside the target is not opened by the browser instead.
window.addEventListener('dragover', (event) => event.preventDefault());
window.addEventListener('drop', (event) => event.preventDefault());

$('flash-size').addEventListener('change', async () => {
  const size = await flashSize();
  $('flash-size').classList.toggle('problem', size === null);
  state.deviceMessage = size === null ? 'flashSizeBad' : null;
  showDeviceMessage();
  if (size !== null && state.firmware) {
    state.firmware.image = await loadImage(state.firmware.bytes, { name: state.firmware.name, flashSize: size });
    showImage();
  }
});

// ---- the robot's device

function deviceLabel(device) {
  if (linkKind() === 'hid') return t('grantedHid', device.productName || '1962:2010');
  const info = device.getInfo();
  const hex = (n) => n.toString(16).padStart(4, '0');
  const name = info.usbVendorId !== undefined ? `USB ${hex(info.usbVendorId)}:${hex(info.usbProductId)}` : '';
  return t('grantedSerial', name);
}

async function refreshDevices(select) {
  const kind = linkKind();
  let devices = [];
  if (kind === 'serial' && hasSerial()) devices = await navigator.serial.getPorts();
  if (kind === 'hid' && hasHid()) {
    devices = (await navigator.hid.getDevices())
      .filter((d) => d.vendorId === ROBOT_VENDOR_ID && d.productId === ROBOT_PRODUCT_ID);
  }
  const previous = state.devices[$('device').selectedIndex];
  state.devices = devices;
  showDevices();
  const chosen = select ?? previous;
  const index = devices.indexOf(chosen);
  if (index >= 0) $('device').selectedIndex = index;
}

function showDevices() {
  const list = $('device');
  const selected = list.selectedIndex;
  list.replaceChildren();
  if (state.devices.length === 0) {
    list.append(new Option(t('grantedNone'), ''));
    list.disabled = true;
  } else {
    for (const device of state.devices) list.append(new Option(deviceLabel(device)));
    list.disabled = state.writing !== null;
    if (selected >= 0 && selected < state.devices.length) list.selectedIndex = selected;
  }
  showDeviceMessage();
}

function showDeviceMessage() {
  const message = $('device-message');
  const text = typeof state.deviceMessage === 'function' ? state.deviceMessage() :
               state.deviceMessage ? t(state.deviceMessage) : '';
  message.textContent = text;
  message.hidden = text === '';
}

$('choose-device').addEventListener('click', async () => {
  state.deviceMessage = null;
  try {
    const device = linkKind() === 'hid'
      ? (await navigator.hid.requestDevice({ filters: [{ vendorId: ROBOT_VENDOR_ID, productId: ROBOT_PRODUCT_ID }] }))[0]
      : await navigator.serial.requestPort();
    await refreshDevices(device);
  } catch (error) {
    // Closing the chooser without a choice is no failure.
    if (error?.name !== 'NotFoundError') {
      const why = error?.message ?? String(error);
      state.deviceMessage = () => t('chooserFailed', why);
    }
    showDeviceMessage();
  }
});

for (const radio of document.querySelectorAll('input[name=link]')) {
  radio.addEventListener('change', () => refreshDevices());
}

function watchDevices(api) {
  api.addEventListener('connect', () => refreshDevices());
  api.addEventListener('disconnect', (event) => {
    const gone = event.target === api ? event.device : event.target;
    if (gone && gone === state.devices[$('device').selectedIndex]) {
      state.deviceMessage = 'deviceGone';
    }
    refreshDevices();
  });
}
if (hasSerial()) watchDevices(navigator.serial);
if (hasHid()) watchDevices(navigator.hid);

// ---- writing

function setWriting(writing) {
  state.writing = writing;
  for (const element of document.querySelectorAll('input, select, #choose-device, #kernels-forget')) {
    element.disabled = writing !== null;
  }
  $('write').disabled = writing !== null;
  $('abort').disabled = writing === null;
  if (writing === null) {
    showSupport();
    showDevices();
  }
}

function onEvent(event) {
  const bar = $('progress');
  switch (event.event) {
    case 'status':
    case 'no-answer':
    case 'interrupt':
      $('status').textContent = event.text;
      break;
    case 'progress':
      bar.max = Math.max(event.range, 1);
      bar.value = 0;
      break;
    case 'step':
      bar.value = event.position;
      break;
    default:
      break;
  }
}

function showResult() {
  const view = $('result');
  view.replaceChildren();
  const end = state.result;
  if (!end) return;
  const line = (text, className) => {
    const p = document.createElement('p');
    p.textContent = text;
    if (className) p.className = className;
    view.append(p);
  };
  if (end.crash) {
    line(t('writeCrashed', end.crash), 'problem');
    return;
  }
  if (end.result === 'written') {
    line(t('written'), 'result-title good');
    if (end.summary) line(end.summary);
    if (end.note) line(end.note);
    return;
  }
  line(t(end.result === 'aborted' ? 'aborted' : 'failed'), 'result-title problem');
  for (const text of [end.text, end.detail, end.checklist]) {
    if (text) line(text);
  }
}

$('write').addEventListener('click', async () => {
  if (state.writing) return;
  const device = state.devices[$('device').selectedIndex];
  const size = await flashSize();
  const missing = !state.firmware ? 'noFirmware' : !device ? 'noDevice' : size === null ? 'flashSizeBad' : null;
  if (missing) {
    state.result = null;
    showResult();
    $('status').textContent = `${t('notReady')} ${t(missing)}`;
    return;
  }
  const controller = new AbortController();
  setWriting(controller);
  state.result = null;
  showResult();
  $('progress').value = 0;
  // The texts of this write stay in the language it started in.
  const lang = state.lang;
  try {
    state.result = await writeFirmware({
      firmware: state.firmware.bytes,
      name: state.firmware.name,
      kernel: state.kernels.get(linkKind() === 'hid' ? HID_KERNEL_FILE : SERIAL_KERNEL_FILE),
      link: device,
      onEvent,
      signal: controller.signal,
      flashSize: size,
      lang,
    });
  } catch (error) {
    state.result = { crash: error?.message ?? String(error) };
  }
  setWriting(null);
  showResult();
});

$('abort').addEventListener('click', () => state.writing?.abort());

// Leaving the page mid-write would leave the robot in boot mode.
window.addEventListener('beforeunload', (event) => {
  if (state.writing) event.preventDefault();
});

// ---- start

applyLanguage();
$('status').textContent = '';
state.kernels.load().then(showKernels);
refreshDevices();
window.kaviroPageReady = true;
