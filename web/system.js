// The system the page runs on, for the advice that depends on it: the
// core's checklist names Linux's ModemManager, which ChromeOS, Windows and
// macOS do not have.

// 'linux', 'chromeos', 'windows', 'mac' or 'other'.
export function systemKind() {
  const platform = (navigator.userAgentData?.platform ?? navigator.platform ?? '').toLowerCase();
  if (platform.includes('chrome os') || platform.includes('chromeos') || /\bCrOS\b/.test(navigator.userAgent)) {
    return 'chromeos';
  }
  if (platform.startsWith('win')) return 'windows';
  if (platform.startsWith('mac')) return 'mac';
  if (platform.includes('linux')) return 'linux';
  return 'other';
}

// text with the advice that cannot apply to this system taken out.
export function fitToSystem(text, system) {
  if (system === 'linux') return text;
  return text.replace(/、ModemManager ?/g, '').replace(/, ModemManager/g, '');
}
