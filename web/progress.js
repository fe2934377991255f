// One bar for the whole write: each stage is a part of it, as long as the
// time it usually takes, and the bar the core restarts for each stage moves
// within that part. The percentage is announced to screen readers at every
// tenth, not at every block.

// Rough shares of a write's time, by stage (the write and the verify of
// the blocks take most of it).
const SHARES = {
  'kernel-file': 1, connect: 2, 'boot-reset': 3, sync: 6, erase: 8, kernel: 12, write: 45,
  verify: 20, 'leave-boot': 3, done: 0,
};
const SERIAL_STAGES = ['kernel-file', 'connect', 'sync', 'erase', 'kernel', 'write', 'verify', 'leave-boot', 'done'];
const HID_STAGES = ['kernel-file', 'connect', 'boot-reset', 'sync', 'erase', 'kernel', 'write', 'verify',
                    'leave-boot', 'done'];

export class WriteProgress {
  // bar: a <progress max=100>; label: where the percentage is shown;
  // announce(percent): called at every tenth.
  constructor(bar, label, announce) {
    this.bar = bar;
    this.label = label;
    this.announce = announce;
    this.reset();
  }

  reset() {
    this.stages = SERIAL_STAGES;
    this.stage = null;
    this.range = 0;
    this.position = 0;
    this.percent = 0;
    this.announced = 0;
    this.bar.classList.remove('written', 'stopped');
    this.show(0);
  }

  start(hid) {
    this.reset();
    this.stages = hid ? HID_STAGES : SERIAL_STAGES;
  }

  take(event) {
    if (event.stage && this.stages.includes(event.stage) && event.stage !== this.stage) {
      this.stage = event.stage;
      this.range = 0;
      this.position = 0;
    }
    if (event.event === 'progress') {
      this.range = event.range;
      this.position = 0;
    } else if (event.event === 'step') {
      this.position = event.position;
    } else if (event.event === 'end') {
      return;
    }
    this.update();
  }

  update() {
    if (!this.stage) return;
    const total = this.stages.reduce((sum, stage) => sum + SHARES[stage], 0);
    const index = this.stages.indexOf(this.stage);
    const before = this.stages.slice(0, index).reduce((sum, stage) => sum + SHARES[stage], 0);
    const within = this.range > 0 ? Math.min(this.position / this.range, 1) : 0;
    // Never backwards: a stage's own bar may start again at 0.
    const percent = Math.max(this.percent, Math.floor(((before + SHARES[this.stage] * within) / total) * 100));
    this.show(Math.min(percent, 99));
  }

  // result: 'written' fills the bar; anything else leaves it where it
  // stopped, in a neutral colour, never the colour of a write going well.
  finish(result) {
    if (result === 'written') {
      this.show(100);
      this.bar.classList.add('written');
    } else {
      this.bar.classList.add('stopped');
    }
  }

  show(percent) {
    this.percent = percent;
    this.bar.value = percent;
    this.bar.setAttribute('aria-valuetext', `${percent}%`);
    this.label.textContent = `${percent}%`;
    const tenth = Math.floor(percent / 10) * 10;
    if (tenth !== this.announced && percent > 0) {
      this.announced = tenth;
      this.announce(tenth === 100 ? 100 : tenth);
    }
  }
}
