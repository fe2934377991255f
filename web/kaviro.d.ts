// TypeScript declarations of kaviro.js, the module that writes a robot's
// firmware from a web page (docs/WEB.md, "The module API"). The events and
// the end are the JSON objects of `kaviro-cli write --json -v`.

/** A write's stage, as the events and the end name it. */
export type Stage =
  | 'start' | 'kernel-file' | 'connect' | 'boot-reset' | 'sync' | 'erase' | 'kernel' | 'write'
  | 'verify' | 'leave-boot' | 'done';

/** The robot's state when the write ended. */
export type RobotState = 'untouched' | 'boot-mode' | 'may-be-erased' | 'written-boot-mode' | 'written';

/** Why a write did not end written; other ids may come in later versions. */
export type Reason =
  | 'no-answer' | 'wrong-answer' | 'write-refused' | 'verify-mismatch' | 'link-lost' | 'io-error'
  | 'not-found' | 'permission-denied' | 'port-busy' | 'not-a-serial-port' | 'kernel-file-missing'
  | 'firmware-unreadable' | 'no-data' | 'image-too-big' | 'aborted'
  | (string & {});

/** The status line changed. */
export interface StatusEvent { event: 'status'; stage: Stage; text: string; }
/** The bar starts again from 0: range is its end, step what one step adds. */
export interface ProgressEvent { event: 'progress'; stage: Stage; range: number; step: number; }
/** The bar moved on (never past range). */
export interface StepEvent { event: 'step'; stage: Stage; position: number; }
/** A synchronisation attempt went unanswered. */
export interface NoAnswerEvent { event: 'no-answer'; stage: Stage; attempt: number; attempts: number; text: string; }
/** The write's own failure message. */
export interface WarningEvent { event: 'warning'; stage: Stage; text: string; }
/** The write was aborted: it stops at its next exchange with the robot. */
export interface InterruptEvent { event: 'interrupt'; stage: Stage; text: string; }

/** The last event, and what writeFirmware resolves to. */
export interface EndEvent {
  event: 'end';
  result: 'written' | 'failed' | 'aborted';
  /** 0 written, 1 failed, 2 the robot was not touched, 130 aborted. */
  exit: 0 | 1 | 2 | 130;
  stage: Stage;
  robot: RobotState;
  /** 'USB vvvv:pppp', 'Web Serial' or 'USB HID'. */
  device?: string;
  /** A good write: the summary's figures and its line. */
  bytes?: number;
  blocks?: number;
  blank_blocks?: number;
  ms?: number;
  summary?: string;
  /** Otherwise: why, the write's own message, the explanation. */
  reason?: Reason;
  text?: string;
  detail?: string;
  /** Where known: the block's address, the browser's words, what to check. */
  address?: number;
  system?: string;
  /** Items, one a line. */
  checklist?: string;
  /** The flash size an image did not fit. */
  limit?: number;
  /** Written, but something still needs the user (e.g. switch the robot off and on). */
  note?: string;
}

export type WriteEvent =
  | StatusEvent | ProgressEvent | StepEvent | NoAnswerEvent | WarningEvent | InterruptEvent | EndEvent;

/** A granted Web Serial port or WebHID device (or an object that behaves as one). */
export type RobotLink = SerialPort | HIDDevice;

export interface WriteOptions {
  /** The .mot file's bytes. */
  firmware: Uint8Array | ArrayBuffer | ArrayBufferView;
  /** The kernel file's bytes for this link (kernelFileFor(link) names it). */
  kernel?: Uint8Array | ArrayBuffer | ArrayBufferView;
  /** The robot: a granted SerialPort or HIDDevice, not open. */
  link: RobotLink;
  /** Every event of the write, the end last. */
  onEvent?: (event: WriteEvent) => void;
  /** Aborts the write as the Abort button does. */
  signal?: AbortSignal;
  /** As --flash-size; default 0xF780. */
  flashSize?: number;
  /** The texts' language; default: the browser's languages. */
  lang?: 'ja' | 'en';
  /** The firmware file's name in messages; default 'firmware.mot'. */
  name?: string;
}

/** One write; resolves to the end, rejects only without a link or the core. */
export function writeFirmware(options: WriteOptions): Promise<EndEvent>;

/** One line of a text in both languages. */
export interface Lines { ja: string; en: string; }

/** What `kaviro-cli image FILE --json` shows, with its text form. */
export interface ImageReport {
  file: string;
  end_address: number;
  data_bytes: number;
  records: number;
  blocks: number;
  written_blocks: number;
  blank_blocks: number;
  flash_size: number;
  fits: 0 | 1;
  /** When it does not fit: the first address beyond the flash. */
  first_beyond?: number;
  /** end: one past the last byte. */
  ranges: { begin: number; end: number }[];
  lines: Lines[];
}

/** A file that cannot be read. */
export interface ImageError { error: 'firmware-unreadable'; error_ja: string; error_en: string; }

export function loadImage(
  bytes: Uint8Array | ArrayBuffer | ArrayBufferView,
  options?: { name?: string; flashSize?: number },
): Promise<ImageReport | ImageError>;

/** Fetches and starts the core; rejects with the browser's reason after the retries. */
export function loadCore(): Promise<void>;

/** The kernel file checked as a write checks it. */
export function checkKernel(
  bytes: Uint8Array | ArrayBuffer | ArrayBufferView,
  name: string,
): Promise<{ ok: 1 } | { ok: 0; reason: Reason; lines: Lines[] }>;

/** The size as --flash-size reads it; the default for ''; null for anything else. */
export function parseFlashSize(text: string): Promise<number | null>;

export const SERIAL_KERNEL_FILE: 'write_19200_20100922.bin';
export const HID_KERNEL_FILE: 'write_20100628.bin';
export const ROBOT_VENDOR_ID: number;
export const ROBOT_PRODUCT_ID: number;
/** The compiled core this browser runs: the build for JavaScript Promise
 * Integration where the browser has it (Chrome 137 on), else Asyncify's. */
export const CORE_FILE: 'kaviro_core.wasm' | 'kaviro_core_jspi.wasm';

/** The kernel file a link needs. */
export function kernelFileFor(link: RobotLink): typeof SERIAL_KERNEL_FILE | typeof HID_KERNEL_FILE;
/** 'ja' or 'en' by the browser's languages. */
export function browserLanguage(): 'ja' | 'en';
/** True for a WebHID device. */
export function isHidDevice(link: unknown): link is HIDDevice;

/** A device as the class-set rules see it. */
export interface WatchDevice {
  key: string;
  serial?: string;
  location?: string;
  description?: string;
  robot?: boolean;
}

/** What the rules decide. */
export interface WatchAction {
  kind: 'write' | 'ignore' | 'unplugged' | 'held';
  robotId: number;
  attempt: number;
  key: string;
}

/** The rules of `kaviro-cli write --watch`: which robot to write when. One watch at a time. */
export class WatchRules {
  static create(): Promise<WatchRules>;
  update(devices: WatchDevice[], gone?: string[]): WatchAction[];
  ended(robotId: number, result: EndEvent['result']): WatchAction[];
  tally(): { written: number; failed: number; aborted: number; writing: number; waiting: number; ignored: number };
}

// Web Serial and WebHID are not in TypeScript's DOM library: the little of
// them this module relies on, so that a project compiles without
// @types/w3c-web-serial and @types/w3c-web-hid and merges with them when it
// has them.
declare global {
  interface SerialPort extends EventTarget {
    getInfo(): { usbVendorId?: number; usbProductId?: number };
  }
  interface HIDDevice extends EventTarget {
    readonly vendorId: number;
    readonly productId: number;
    sendReport(reportId: number, data: BufferSource): Promise<void>;
  }
}
