// The page: what the Windows dialog offers (the file, the link, Write, the
// bar and the status line, Abort), plus what the command line added (the
// image's blocks and fit, the flash size, the explanation of a failure).
// It drives a write only through the module API of kaviro.js.

import {
  writeFirmware, loadImage, checkKernel, parseFlashSize, browserLanguage, loadCore,
  SERIAL_KERNEL_FILE, HID_KERNEL_FILE, ROBOT_VENDOR_ID, ROBOT_PRODUCT_ID, CORE_FILE,
} from './kaviro.js';
import { ClassSet, sha256Hex, isoLocalTime } from './class_set.js';
import { KernelStore } from './kernel_store.js';
import { TEXTS } from './page_texts.js';
import { WriteProgress } from './progress.js';
import { systemKind, fitToSystem } from './system.js';

const $ = (id) => document.getElementById(id);

const state = {
  lang: localStorage.getItem('kaviro.lang') ?? browserLanguage(),
  kernels: new KernelStore(),
  provided: new Map(),  // name -> bytes: the school's kernels/ beside the page
  kernelProblems: [],   // [{ja, en} | function] from the last files chosen or provided
  firmware: null,       // {name, bytes, image}
  devices: [],          // the granted devices of the chosen link
  writing: null,        // the AbortController of the running write
  result: null,         // the last end: an end event, {crash}, or {missing}
  deviceMessage: null,  // a key of TEXTS or a function of the language
  dropMessage: false,   // a file came while a write ran
  core: 'loading',      // 'loading' | 'ready' | {failed: why}
  linkChosen: false,    // the user picked the link: no more preselection
  stepsDone: {},        // step id -> whether it was complete when last shown
  classSet: null,       // the class-set mode's session (ClassSet), kept after it ends
  classFile: '',        // the firmware's name in that session
  classStopping: false, // Abort was pressed; its writes are stopping
};

const system = systemKind();

const t = (key, ...args) => {
  const text = TEXTS[state.lang][key];
  return typeof text === 'function' ? text(...args) : text;
};

const linkKind = () => document.querySelector('input[name=link]:checked').value;
const kernelName = (kind = linkKind()) => (kind === 'hid' ? HID_KERNEL_FILE : SERIAL_KERNEL_FILE);

// ---- languages

function applyLanguage() {
  document.documentElement.lang = state.lang;
  for (const element of document.querySelectorAll('[data-text]')) {
    element.textContent = t(element.dataset.text);
  }
  $('kernel-input').setAttribute('aria-label', t('kernelsChooseName'));
  $('firmware-input').setAttribute('aria-label', t('chooseFileName'));
  // The switch is named in the language it switches to.
  $('language').lang = state.lang === 'ja' ? 'en' : 'ja';
  document.title = t('title');
  showSupport();
  showCore();
  showKernels();
  showImage();
  showDevices();
  showDropMessage();
  showResult();
  showClassSet();
}

$('language').addEventListener('click', () => {
  state.lang = state.lang === 'ja' ? 'en' : 'ja';
  localStorage.setItem('kaviro.lang', state.lang);
  applyLanguage();
});

// ---- what this browser can do

const hasSerial = () => 'serial' in navigator;
const hasHid = () => 'hid' in navigator;

// False where a Permissions-Policy (a frame without allow=, or the server's
// header) forbids the API; the API object exists but every call throws.
function policyAllows(feature) {
  const policy = document.permissionsPolicy ?? document.featurePolicy;
  return !policy || policy.allowsFeature(feature);
}

function showSupport() {
  const message = $('unsupported');
  let text = '';
  if (!window.isSecureContext) text = t('unsupportedSecure');
  else if (!hasSerial() && !hasHid()) text = t('unsupportedBoth');
  else if (!hasSerial()) text = t('unsupportedSerial');
  else if (!hasHid()) text = t('unsupportedHid');
  const forbidden = [['serial', 'Web Serial', hasSerial()], ['hid', 'WebHID', hasHid()]]
    .filter(([feature, , present]) => present && !policyAllows(feature)).map(([, name]) => name);
  if (forbidden.length > 0) text = [text, t('policyForbids', forbidden.join(' / '))].filter(Boolean).join(' ');
  message.textContent = text;
  message.hidden = text === '';
  document.querySelector('input[value=serial]').disabled = !hasSerial() || state.writing !== null;
  document.querySelector('input[value=hid]').disabled = !hasHid() || state.writing !== null;
  if (!hasSerial() && hasHid()) document.querySelector('input[value=hid]').checked = true;
}

// ---- the core

function showCore() {
  const failed = state.core?.failed;
  $('core-message').hidden = !failed;
  $('core-message-text').textContent = failed ? t('coreFailed', failed, CORE_FILE) : '';
}

async function startCore() {
  state.core = 'loading';
  showCore();
  try {
    await loadCore();
    state.core = 'ready';
  } catch (error) {
    state.core = { failed: error?.message ?? String(error) };
  }
  showCore();
  if (state.result?.missing === 'core') retryAfterFix();
  return state.core === 'ready';
}

$('core-retry').addEventListener('click', async () => {
  if (await startCore()) await loadProvidedKernels();
});

// ---- the kernel files

function kernelKind(name) {
  // A browser that saved the file twice calls it "name (1).bin".
  const plain = name.replace(/ \(\d+\)(?=\.[^.]*$)/, '');
  if (plain === SERIAL_KERNEL_FILE) return SERIAL_KERNEL_FILE;
  if (plain === HID_KERNEL_FILE) return HID_KERNEL_FILE;
  return null;
}

// The teacher's own file first, then the school's.
function kernelBytes(name) {
  return state.kernels.get(name) ?? state.provided.get(name) ?? null;
}

function showKernels() {
  const missing = [];
  for (const [id, name] of [['kernel-serial', SERIAL_KERNEL_FILE], ['kernel-hid', HID_KERNEL_FILE]]) {
    const own = state.kernels.get(name);
    const provided = state.provided.get(name);
    $(id).textContent = own ? t('kernelStored', own.length)
      : provided ? t('kernelProvided', provided.length) : t('kernelMissing');
    $(id).className = own || provided ? 'good' : 'problem';
    if (!own && !provided) missing.push(name);
  }
  const lines = state.kernelProblems.map((line) => (typeof line === 'function' ? line() : line[state.lang]));
  if (missing.length > 0) lines.push(t('kernelsMissing', missing));
  $('kernels-message').replaceChildren(...lines.map((line) => paragraph(line)));
  $('kernels-message').hidden = lines.length === 0;
  preselectLink();
  showSteps();
}

// When only one link has its kernel file, that link is the one meant.
function preselectLink() {
  if (state.linkChosen || state.writing) return;
  const serial = kernelBytes(SERIAL_KERNEL_FILE) && hasSerial();
  const hid = kernelBytes(HID_KERNEL_FILE) && hasHid();
  if (Boolean(serial) === Boolean(hid)) return;
  const want = serial ? 'serial' : 'hid';
  if (linkKind() !== want) {
    document.querySelector(`input[value=${want}]`).checked = true;
    refreshDevices();
  }
}

async function takeKernelFiles(files) {
  state.kernelProblems = [];
  let kept = false;
  for (const file of files) {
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
      kept = true;
    } catch (error) {
      state.kernelProblems.push(() => t('storageFailed', error?.message ?? String(error)));
    }
  }
  // Kept files should outlive the browser's clean-up of a full disk.
  if (kept) navigator.storage?.persist?.().catch(() => {});
  showKernels();
  if (state.result?.missing) retryAfterFix();
}

$('kernel-input').addEventListener('change', async (event) => {
  const files = [...event.target.files];
  event.target.value = '';
  if (refuseWhileWriting()) return;
  await takeKernelFiles(files);
});

$('kernels-forget').addEventListener('click', async () => {
  await state.kernels.clear();
  state.kernelProblems = [];
  await loadProvidedKernels();
});

// The school may put the kernel files in kernels/ beside the page: they are
// checked as a write checks them and used unless the teacher chose their own.
async function loadProvidedKernels() {
  state.provided.clear();
  const problems = [];
  for (const name of [SERIAL_KERNEL_FILE, HID_KERNEL_FILE]) {
    let bytes;
    try {
      const response = await fetch(`kernels/${name}`, { cache: 'no-cache' });
      // A host that answers every path with its start page has no such file.
      if (!response.ok || (response.headers.get('content-type') ?? '').startsWith('text/html')) continue;
      bytes = new Uint8Array(await response.arrayBuffer());
    } catch {
      continue;  // offline and never fetched: as if not provided
    }
    const check = await checkKernel(bytes, name);
    if (check.ok) {
      state.provided.set(name, bytes);
    } else {
      problems.push(() => t('provisionedBroken', name), ...check.lines);
    }
  }
  state.kernelProblems = state.kernelProblems.filter((line) => !line.provided);
  for (const line of problems) {
    const marked = typeof line === 'function' ? Object.assign(() => line(), { provided: true })
      : { ...line, provided: true };
    state.kernelProblems.push(marked);
  }
  showKernels();
}

// ---- the firmware

async function flashSize() {
  return parseFlashSize($('flash-size').value);
}

function imageLines(image) {
  return image.lines.map((line) => (state.lang === 'ja' ? line.ja : line.en));
}

function showImage() {
  const image = state.firmware?.image;
  const view = $('image');
  if (!image) {
    view.textContent = '';
  } else if (image.error) {
    view.textContent = image[`error_${state.lang}`];
    view.className = 'problem';
  } else {
    view.textContent = imageLines(image).join('\n');
    view.className = image.fits ? '' : 'problem';
  }
  showSteps();
}

function refuseWhileWriting() {
  if (!state.writing) return false;
  state.dropMessage = true;
  showDropMessage();
  return true;
}

function showDropMessage() {
  $('drop-message').textContent = state.dropMessage ? t('busyRefused') : '';
  $('drop-message').hidden = !state.dropMessage;
}

async function loadFirmware(file) {
  if (refuseWhileWriting()) return;
  const bytes = new Uint8Array(await file.arrayBuffer());
  const size = await flashSize();
  const image = await loadImage(bytes, { name: file.name, flashSize: size ?? undefined });
  // A write may have started while the file was read: it keeps its file.
  if (refuseWhileWriting()) return;
  state.firmware = { name: file.name, bytes, image };
  state.dropMessage = false;
  showDropMessage();
  const wasMissing = state.result?.missing;
  state.result = null;
  showResult();
  showImage();
  if (wasMissing) retryAfterFix();
}

$('firmware-input').addEventListener('change', (event) => {
  const file = event.target.files[0];
  event.target.value = '';
  if (file) loadFirmware(file);
});

// Kernel files go to the kernels, anything else is taken as the firmware.
async function takeDropped(files) {
  if (refuseWhileWriting()) return;
  const kernels = files.filter((file) => kernelKind(file.name));
  const others = files.filter((file) => !kernelKind(file.name));
  if (kernels.length > 0) await takeKernelFiles(kernels);
  if (others.length > 0) await loadFirmware(others[0]);
}

// The drop zone shows where files go; a file dropped anywhere on the page
// is taken (and refused while a write runs), never opened by the browser.
const drop = $('drop');
for (const type of ['dragenter', 'dragover']) {
  drop.addEventListener(type, (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
}
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
window.addEventListener('dragover', (event) => event.preventDefault());
window.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  const files = [...(event.dataTransfer?.files ?? [])];
  if (files.length > 0) takeDropped(files);
});

$('flash-size').addEventListener('change', async () => {
  const size = await flashSize();
  $('flash-size').classList.toggle('problem', size === null);
  state.deviceMessage = size === null ? 'flashSizeBad' : null;
  showDeviceMessage();
  if (size !== null && state.firmware && !state.writing) {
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
  try {
    if (kind === 'serial' && hasSerial()) devices = await navigator.serial.getPorts();
    if (kind === 'hid' && hasHid()) {
      devices = (await navigator.hid.getDevices())
        .filter((d) => d.vendorId === ROBOT_VENDOR_ID && d.productId === ROBOT_PRODUCT_ID);
    }
  } catch {
    devices = [];  // forbidden by a policy: showSupport says so
  }
  const previous = state.devices[$('device').selectedIndex];
  state.devices = devices;
  showDevices();
  const chosen = select ?? previous;
  const index = devices.indexOf(chosen);
  if (index >= 0) $('device').selectedIndex = index;
  showSteps();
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
  message.replaceChildren(...(text ? [paragraph(text)] : []));
  message.hidden = text === '';
}

// A chooser that answers "nothing chosen" sooner than anyone could look at
// it was never shown: a browser setting or the school's policy blocks it.
const CHOOSER_SHOWN_MS = 250;

async function chooseDevice() {
  state.deviceMessage = null;
  const hid = linkKind() === 'hid';
  const asked = performance.now();
  try {
    const device = hid
      ? (await navigator.hid.requestDevice({ filters: [{ vendorId: ROBOT_VENDOR_ID, productId: ROBOT_PRODUCT_ID }] }))[0]
      : await navigator.serial.requestPort();
    if (!device && performance.now() - asked < CHOOSER_SHOWN_MS) state.deviceMessage = () => t('chooserBlocked', hid);
    await refreshDevices(device);
  } catch (error) {
    const name = error?.name;
    if (name === 'NotFoundError') {
      // Closing the chooser without a choice is no failure; no chooser is.
      if (performance.now() - asked < CHOOSER_SHOWN_MS) state.deviceMessage = () => t('chooserBlocked', hid);
    } else if (name === 'SecurityError') {
      state.deviceMessage = () => t('policyForbids', hid ? 'WebHID' : 'Web Serial');
    } else {
      const why = error?.message ?? String(error);
      state.deviceMessage = () => t('chooserFailed', why);
    }
    showDeviceMessage();
  }
  if (state.result?.missing) retryAfterFix();
}

$('choose-device').addEventListener('click', () => chooseDevice());

for (const radio of document.querySelectorAll('input[name=link]')) {
  radio.addEventListener('change', () => {
    state.linkChosen = true;
    refreshDevices();
  });
}
$('device').addEventListener('change', () => showSteps());

function watchDevices(api) {
  api.addEventListener('connect', (event) => {
    refreshDevices();
    if (state.classSet && !state.classSet.stopped) state.classSet.changed(event);
  });
  api.addEventListener('disconnect', (event) => {
    // In the class-set mode robots come and go as they should.
    const classSet = state.classSet && !state.classSet.stopped;
    if (classSet) state.classSet.changed(event);
    const gone = event.target === api ? event.device : event.target;
    if (!classSet && gone && gone === state.devices[$('device').selectedIndex]) {
      state.deviceMessage = 'deviceGone';
    }
    refreshDevices();
  });
}
if (hasSerial()) watchDevices(navigator.serial);
if (hasHid()) watchDevices(navigator.hid);

// ---- the steps, each one line once it is done

function stepStates() {
  const image = state.firmware?.image;
  const device = state.devices[$('device').selectedIndex];
  const serialKernel = Boolean(kernelBytes(SERIAL_KERNEL_FILE));
  const hidKernel = Boolean(kernelBytes(HID_KERNEL_FILE));
  const linkName = t(linkKind() === 'hid' ? 'linkHid' : 'linkSerial');
  return {
    kernels: {
      done: Boolean(kernelBytes(kernelName())),
      text: serialKernel && hidKernel ? t('kernelsReady')
        : kernelBytes(kernelName()) ? t('kernelsReadyOne', linkName) : t('kernelsNotReady'),
    },
    firmware: {
      done: Boolean(image && !image.error && image.fits),
      text: !state.firmware ? '' : image?.error ? t('firmwareUnreadable', state.firmware.name)
        : t('firmwareState', state.firmware.name, image.written_blocks, image.fits),
    },
    robot: {
      done: Boolean(device),
      text: device ? `${linkName}: ${deviceLabel(device)}` : '',
    },
  };
}

// A step folds to its line when it becomes complete and opens again when it
// no longer is; in between the user's own opening or closing stands.
function showSteps() {
  for (const [id, step] of Object.entries(stepStates())) {
    const element = $(id);
    $(`${id}-state`).textContent = step.text ? `${step.done ? '✓ ' : ''}${step.text}` : '';
    $(`${id}-state`).className = `step-state ${step.done ? 'good' : step.text ? 'problem' : ''}`;
    if (state.stepsDone[id] !== step.done) {
      if (!step.done) element.open = true;
      else if (id !== 'firmware') element.open = false;
      state.stepsDone[id] = step.done;
    }
  }
}

// ---- writing

function setWriting(writing) {
  state.writing = writing;
  for (const element of document.querySelectorAll(
    'main input, main select, #choose-device, #kernels-forget, #core-retry')) {
    element.disabled = writing !== null;
  }
  $('write').disabled = writing !== null;
  $('watch').disabled = writing !== null;
  $('abort').disabled = writing === null;
  $('app').classList.toggle('writing', writing !== null);
  if (writing === null) {
    showSupport();
    showDevices();
  }
}

const progress = new WriteProgress($('progress'), $('percent'), (percent) => {
  $('announce').textContent = t('progressAnnounce', percent);
});

function onEvent(event) {
  switch (event.event) {
    case 'status':
    case 'no-answer':
    case 'interrupt':
      $('status').textContent = event.text;
      break;
    default:
      break;
  }
  progress.take(event);
}

function paragraph(text, className) {
  const p = document.createElement('p');
  p.textContent = text;
  if (className) p.className = className;
  return p;
}

function fixButton(key, action) {
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = t(key);
  button.addEventListener('click', action);
  return button;
}

// What a missing piece's button does: the chooser that supplies it.
const FIXES = {
  noFirmware: ['fixFirmware', () => $('firmware-input').click()],
  kernel: ['fixKernel', () => $('kernel-input').click()],
  noDevice: ['fixDevice', () => chooseDevice()],
  core: ['coreRetry', () => $('core-retry').click()],
};

function missingText(missing) {
  if (missing === 'kernel') return t('kernelsMissing', [kernelName()]);
  if (missing === 'core') return state.core?.failed ? t('coreFailed', state.core.failed, CORE_FILE) : t('coreLoading', CORE_FILE);
  return t(missing);
}

function showResult() {
  const view = $('result');
  view.replaceChildren();
  const end = state.result;
  view.hidden = !end;
  view.className = '';
  if (!end) return;
  const add = (...nodes) => view.append(...nodes);
  if (end.crash) {
    view.className = 'banner failed';
    add(paragraph(t('failed'), 'result-title'), paragraph(t('writeCrashed', end.crash)));
    return;
  }
  if (end.missing) {
    view.className = 'banner not-started';
    add(paragraph(t('notStarted'), 'result-title'));
    add(paragraph(missingText(end.missing)));
    const fix = FIXES[end.missing];
    if (fix && state.core !== 'loading') add(fixButton(fix[0], fix[1]));
    return;
  }
  const file = paragraph(t('resultFile', end.file));
  if (end.result === 'written') {
    view.className = 'banner written';
    add(paragraph(t('written'), 'result-title'), file);
    for (const text of [end.summary, end.note]) if (text) add(paragraph(text));
    return;
  }
  // A write that stopped before it reached the robot (a kernel file the
  // core refused, a device that could not be opened) did not fail on it.
  const untouched = end.robot === 'untouched' && end.result !== 'aborted';
  view.className = `banner ${end.result === 'aborted' ? 'aborted' : untouched ? 'not-started' : 'failed'}`;
  add(paragraph(untouched ? t('notStarted') : t(end.result === 'aborted' ? 'aborted' : 'failed'), 'result-title'));
  add(file);
  for (const text of [end.text, end.detail]) if (text) add(paragraph(fitToSystem(text, system)));
  if (end.checklist) {
    const items = end.checklist.split('\n').map((line) => line.replace(/^\s*-\s*/, '').trim()).filter(Boolean);
    const list = document.createElement('ul');
    list.className = 'checklist';
    list.append(...items.map((item) => {
      const li = document.createElement('li');
      li.textContent = fitToSystem(item, system);
      return li;
    }));
    add(paragraph(t('checklistHeading'), 'checklist-heading'), list);
  }
  if (untouched) {
    const fix = end.reason === 'kernel-file-missing' ? FIXES.kernel
      : ['not-found', 'permission-denied', 'port-busy', 'not-a-serial-port'].includes(end.reason) ? FIXES.noDevice : null;
    if (fix) add(fixButton(fix[0], fix[1]));
  }
}

function revealResult() {
  const view = $('result');
  view.scrollIntoView({ block: 'nearest' });
  view.focus({ preventScroll: true });
}

// What the write lacks, in the order a user supplies it; null when nothing.
function missingPiece() {
  if (state.core !== 'ready') return 'core';
  if (!state.firmware) return 'noFirmware';
  if (!kernelBytes(kernelName())) return 'kernel';
  if (!state.devices[$('device').selectedIndex]) return 'noDevice';
  return null;
}

// After the missing piece came: the message goes, and the write waits for
// the next press (a chooser closed without a choice leaves the message).
function retryAfterFix() {
  if (!missingPiece()) {
    state.result = null;
    showResult();
  }
}

$('write').addEventListener('click', async () => {
  if (state.writing) return;
  // The chooser that supplies a missing piece opens while the click still
  // counts as the user's: before anything is awaited.
  const missing = missingPiece();
  if (missing) {
    state.result = { missing };
    $('status').textContent = '';
    progress.reset();
    showResult();
    revealResult();
    if (missing === 'kernel') $('kernel-input').click();
    else if (missing === 'noDevice') chooseDevice();
    else if (missing === 'noFirmware') $('firmware-input').click();
    return;
  }
  const device = state.devices[$('device').selectedIndex];
  const firmware = state.firmware;
  const kernel = kernelBytes(kernelName());
  const controller = new AbortController();
  // One write again after a class set: its bar, not the class's tally.
  $('class-view').hidden = true;
  document.querySelector('#writing .bar').hidden = false;
  setWriting(controller);
  state.result = null;
  state.dropMessage = false;
  showDropMessage();
  showResult();
  progress.start(linkKind() === 'hid');
  $('status').textContent = '';
  for (const id of ['kernels', 'firmware', 'robot']) $(id).open = false;
  $('writing').scrollIntoView({ block: 'start' });
  // The texts of this write stay in the language it started in.
  const lang = state.lang;
  try {
    const size = await flashSize();
    if (size === null) {
      state.result = { missing: 'flashSizeBad' };
    } else {
      state.result = await writeFirmware({
        firmware: firmware.bytes,
        name: firmware.name,
        kernel,
        link: device,
        onEvent,
        signal: controller.signal,
        flashSize: size,
        lang,
      });
      state.result.file = firmware.name;
    }
  } catch (error) {
    state.result = { crash: error?.message ?? String(error) };
  }
  setWriting(null);
  // The last status, and a refusal of a file, belong to the write that has ended.
  $('status').textContent = '';
  state.dropMessage = false;
  showDropMessage();
  progress.finish(state.result?.result ?? 'failed');
  showResult();
  revealResult();
});

$('abort').addEventListener('click', () => state.writing?.abort());

// ---- the class set: every robot written as it is plugged in

// The granted devices of a link, all of them: the watch's rules leave alone
// what is no robot.
async function grantedDevices(kind) {
  if (kind === 'hid') return hasHid() ? navigator.hid.getDevices() : [];
  return hasSerial() ? navigator.serial.getPorts() : [];
}

$('watch').addEventListener('click', async () => {
  if (state.writing) return;
  // As Write: what is missing is asked for first; no device is needed yet.
  const missing = missingPiece();
  if (missing && missing !== 'noDevice') {
    state.result = { missing };
    showResult();
    revealResult();
    if (missing === 'kernel') $('kernel-input').click();
    else if (missing === 'noFirmware') $('firmware-input').click();
    return;
  }
  const kind = linkKind();
  const firmware = state.firmware;
  const kernel = kernelBytes(kernelName(kind));
  const lang = state.lang;
  const size = await flashSize();
  if (size === null) {
    state.result = { missing: 'flashSizeBad' };
    showResult();
    return;
  }
  const session = new ClassSet({
    listDevices: () => grantedDevices(kind),
    write: { firmware: firmware.bytes, name: firmware.name, kernel, flashSize: size, lang },
    sha256: await sha256Hex(firmware.bytes),
    onChange: () => showClassSet(),
  });
  state.classSet = session;
  state.classFile = firmware.name;
  state.classStopping = false;
  state.result = null;
  showResult();
  progress.reset();
  $('status').textContent = '';
  setWriting({ abort: () => stopClassSet(session) });
  for (const id of ['kernels', 'firmware', 'robot']) $(id).open = false;
  $('class-view').hidden = false;
  document.querySelector('#writing .bar').hidden = true;
  showClassSet();
  $('class-view').scrollIntoView({ block: 'start' });
  try {
    await session.start();
  } catch (error) {
    state.result = { crash: error?.message ?? String(error) };
    await stopClassSet(session);
    showResult();
  }
});

// Abort: every write under way stops, and the mode ends.
async function stopClassSet(session) {
  if (state.classStopping) return;
  state.classStopping = true;
  showClassSet();
  await session.stop();
  state.classStopping = false;
  setWriting(null);
  showClassSet();
}

function showClassSet() {
  const session = state.classSet;
  if (!session) return;
  const tally = session.tally();
  for (const name of ['written', 'failed', 'writing', 'waiting']) $(`tally-${name}`).textContent = tally[name];
  $('class-status').textContent = state.classStopping ? t('classStopping')
    : session.stopped ? t('classEnded', tally) : t('classWaiting', state.classFile);
  const items = [...session.lines].reverse().map((line) => {
    const li = document.createElement('li');
    const time = (line.ended ?? line.started).toTimeString().slice(0, 8);
    const result = line.result === 'written' ? t('lineWritten') : line.result === 'aborted' ? t('lineAborted')
      : line.result ? t('lineFailed') : t('lineWriting', line.stage);
    const seconds = line.seconds === null ? '' : t('lineSeconds', line.seconds);
    li.className = line.result ?? 'writing';
    li.dataset.stage = line.stage;
    li.append([time, line.device, result, seconds].filter(Boolean).join('  '));
    const why = [];
    if (line.result && line.result !== 'written' && line.text) why.push(fitToSystem(line.text, system));
    if (line.result === 'failed') why.push(t('replug'));
    if (why.length > 0) {
      const span = document.createElement('span');
      span.className = 'why';
      span.textContent = why.join(' ');
      li.append(span);
    }
    return li;
  });
  $('class-lines').replaceChildren(...items);
  $('class-save').disabled = !session.lines.some((line) => line.result);
}

$('class-save').addEventListener('click', () => {
  const session = state.classSet;
  if (!session) return;
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([session.csv()], { type: 'text/csv' }));
  link.download = `kaviro-${isoLocalTime(new Date()).slice(0, 19).replace(/:/g, '-')}.csv`;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
});

// Leaving the page mid-write would leave the robot in boot mode.
window.addEventListener('beforeunload', (event) => {
  if (state.writing) event.preventDefault();
});

// ---- start

// The offline copy: every file of the page, kept by the service worker.
if ('serviceWorker' in navigator && window.isSecureContext && location.protocol !== 'file:') {
  navigator.serviceWorker.register('sw.js').catch((error) => console.warn('offline copy:', error));
}

$('open-from-web').remove();
$('app').hidden = false;
$('language').hidden = false;
applyLanguage();
$('status').textContent = '';
refreshDevices();
Promise.all([
  state.kernels.load(),
  startCore().then((ready) => (ready ? loadProvidedKernels() : null)),
]).then(() => {
  showKernels();
  window.kaviroPageReady = true;
});
