#!/usr/bin/env python3
"""Whole writes against the virtual robot, timed against the wire's limit.

bench/write_bench.py [--build DIR] [--sizes 24,56] [--runs N]
                     [--erase-ms 100] [--program-ms 7] [--exchange-ms 1]

Serial: `kaviro-cli write` over a pseudo-terminal to `kaviro-sim serial
--pace`, which takes every byte at its wire time (10 bits at the port's
speed) and answers the same way, and spends --erase-ms erasing and
--program-ms programming each block. USB HID: bench/hid_write_bench runs
RunHidWrite in process against the robot's bridge, --exchange-ms per report.

For each firmware size (KiB of deterministic bytes from address 0, no blank
block) it prints the wall time, the tool's CPU time (user + system of the
kaviro-cli process), the lower bound of the same write and their ratio, and
for serial where the time went, phase by phase. The flash must hold the
firmware afterwards or the run counts as failed. Results: docs/PERFORMANCE.md.
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
KERNEL_BASE = 0xF780
BLOCK = 128

BOOT_BAUD, KERNEL_BAUD = 9600, 19200
SETTLE_S = 0.400  # after the boot-entry strings and after the boot-exit strings
BOOT_PAUSE_S = 0.016  # after the synchronisation answer and after the erase answer
CHUNK = 16


def firmware_bytes(size, seed):
    """Deterministic bytes (a 31-bit LCG): the same image on every machine."""
    x, out = seed, bytearray()
    for _ in range(size):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


def write_mot(path, data, base=0):
    with open(path, "w") as f:
        for at in range(0, len(data), 32):
            chunk = data[at:at + 32]
            address = base + at
            record = bytes([len(chunk) + 3, address >> 8, address & 0xFF]) + chunk
            f.write("S1%s%02X\n" % (record.hex().upper(), ~sum(record) & 0xFF))
        f.write("S9030000FC\n")


def written_blocks(data):
    padded = data + b"\xff" * (BLOCK - len(data) % BLOCK)
    return [a for a in range(0, len(padded), BLOCK) if padded[a:a + BLOCK] != b"\xff" * BLOCK]


def byte_s(baud):
    return 10.0 / baud


def serial_bound(kernel_size, blocks, erase_ms, program_ms):
    """Seconds the serial procedure needs at the least, by phase.

    Only what the host must wait for counts: a pseudo-terminal takes the
    host's bytes at once, so the control strings' wire time lies inside the
    400 ms that follow them. An echo overlaps the next byte on the line: n
    bytes sent and echoed take n + 1 byte times.
    """
    b9, b19 = byte_s(BOOT_BAUD), byte_s(KERNEL_BAUD)
    chunks = [min(CHUNK, kernel_size - at) for at in range(0, kernel_size, CHUNK)]
    return {
        "boot entry + sync": SETTLE_S + 17 * b9 + BOOT_PAUSE_S,
        "erase": 2 * b9 + erase_ms / 1000 + BOOT_PAUSE_S,
        "kernel download": 4 * b9 + sum(n + 1 for n in chunks) * b9 + b9,
        "write pass": blocks * ((2 + 4 + 129) * b19 + program_ms / 1000),
        "verify + leave": blocks * (2 + 4 + 1) * b19 + SETTLE_S,
    }


# Status lines that open each phase (Japanese and English twins).
PHASE_STARTS = [
    ("boot entry + sync", ("H8と通信の同期を取っています(", "Synchronising with the H8 (")),
    ("erase", ("H8のROMを消去しています。", "Erasing the H8")),
    ("kernel download", ("書き込み用プログラムのサイズを送信します。", "Sending the size")),
    ("write pass", ("ファームウェアの転送中です。", "Writing the firmware.")),
    ("verify + leave", ("ファームウェアのベリファイ中です。", "Verifying the firmware.")),
]


def wait_for_file(path, seconds=5.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if path.exists() and path.read_text().endswith("\n"):
            return path.read_text().strip()
        time.sleep(0.02)
    raise RuntimeError(f"{path} did not appear")


def serial_run(build, work, mot, data, args):
    port_file, dump = work / "port", work / "flash.bin"
    for p in (port_file, dump):
        p.unlink(missing_ok=True)
    # With --sim-rt the robot runs at real-time priority: a line adds no
    # scheduling delay of its own, so only the tool's and the kernel's remain.
    sim = subprocess.Popen(
        (["chrt", "-f", "50"] if args.sim_rt else []) + [build / "sim/kaviro-sim", "serial", "--pace", "--erase-ms", str(args.erase_ms),
         "--program-ms", str(args.program_ms), "--port-file", port_file, "--flash-dump", dump],
        stdout=subprocess.DEVNULL)
    try:
        port = wait_for_file(port_file)
        start = time.monotonic()
        cli = subprocess.Popen(
            [build / "cli/kaviro-cli", "write", mot, "--port", port, "--kernel-dir", work / "k"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        marks = {}
        for raw in cli.stdout:
            now = time.monotonic() - start
            line = raw.decode("utf-8", "replace")
            for phase, prefixes in PHASE_STARTS:
                if phase not in marks and line.startswith(prefixes):
                    marks[phase] = now
        _, status, usage = os.wait4(cli.pid, 0)
        wall = time.monotonic() - start
        cli.returncode = os.waitstatus_to_exitcode(status)
        err = cli.stderr.read().decode("utf-8", "replace")
    finally:
        sim.send_signal(signal.SIGTERM)
        sim.wait(10)
    flash = dump.read_bytes()
    padded = data + b"\xff" * (BLOCK - len(data) % BLOCK)
    held = all(flash[a:a + BLOCK] == padded[a:a + BLOCK] for a in written_blocks(data))
    if cli.returncode != 0 or not held:
        raise RuntimeError(f"serial write failed (exit {cli.returncode}, flash held: {held}): {err}")
    phases, names = {}, [p for p, _ in PHASE_STARTS]
    for i, name in enumerate(names):
        end = marks[names[i + 1]] if i + 1 < len(names) else wall
        phases[name] = end - marks[name]
    return wall, usage.ru_utime + usage.ru_stime, phases


def hid_run(build, work, mot, args):
    out = subprocess.run(
        [build / "bench/hid_write_bench", work / "k", mot, str(args.exchange_ms),
         str(args.erase_ms), str(args.program_ms)],
        capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("HID write failed: " + out.stdout + out.stderr)
    fields = {}
    for line in out.stdout.splitlines():
        key, _, value = line.partition(" ")
        fields[key] = value.strip()
    wall = float(fields["wall"].split()[0])
    bound = float(fields["bound"].split()[0])
    cpu = float(fields["cpu"].split()[0])
    detail = (f"exchanges {fields['exchanges']}; bridge {fields['bridge']}; "
              f"paused {fields['paused']}; own work {fields['own'].split()[0]} s\n"
              f"  pauses {fields['pauses']}")
    return wall, cpu, bound, detail


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=ROOT / "build/linux", type=Path)
    parser.add_argument("--sizes", default="24,56")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--erase-ms", type=int, default=100)
    parser.add_argument("--program-ms", type=int, default=7)
    parser.add_argument("--exchange-ms", type=int, default=1)
    parser.add_argument("--only", choices=["serial", "hid"])
    parser.add_argument("--sim-rt", action="store_true",
                        help="run kaviro-sim at real-time priority (chrt -f 50, needs root)")
    args = parser.parse_args()
    build = args.build.resolve()

    with tempfile.TemporaryDirectory(prefix="kaviro-write-bench.") as tmp:
        work = Path(tmp)
        subprocess.run([build / "sim/kaviro-sim", "make-kernels", work / "k"], check=True,
                       stdout=subprocess.DEVNULL)
        kernel_size = 1024  # the stand-in kernels' payload
        print(f"robot: erase {args.erase_ms} ms, programming {args.program_ms} ms per block, "
              f"HID exchange {args.exchange_ms} ms; kernel {kernel_size} bytes; "
              f"{args.runs} runs each, the median shown")
        for kib in (int(s) for s in args.sizes.split(",")):
            data = firmware_bytes(kib * 1024, kib)
            mot = work / f"fw{kib}.mot"
            write_mot(mot, data)
            blocks = len(written_blocks(data))
            if args.only != "hid":
                runs = sorted((serial_run(build, work, mot, data, args) for _ in range(args.runs)),
                              key=lambda r: r[0])
                wall, cpu, phases = runs[len(runs) // 2]
                bound = serial_bound(kernel_size, blocks, args.erase_ms, args.program_ms)
                total = sum(bound.values())
                print(f"\nserial {kib} KiB ({blocks} blocks): wall {wall:.3f} s, bound {total:.3f} s, "
                      f"ratio {wall / total:.4f}, cpu {cpu:.3f} s ({100 * cpu / wall:.2f}%)")
                print("  all runs: " + ", ".join(f"{r[0]:.3f} s" for r in runs))
                for name, seconds in phases.items():
                    print(f"  {name:18s} {seconds:8.3f} s  bound {bound[name]:8.3f} s  "
                          f"x {seconds / bound[name]:.4f}")
            if args.only != "serial":
                runs = sorted((hid_run(build, work, mot, args) for _ in range(args.runs)),
                              key=lambda r: r[0])
                wall, cpu, bound, detail = runs[len(runs) // 2]
                print(f"\nUSB HID {kib} KiB ({blocks} blocks): wall {wall:.3f} s, bound {bound:.3f} s, "
                      f"ratio {wall / bound:.4f}, cpu {cpu:.3f} s ({100 * cpu / wall:.2f}%)")
                print("  " + detail)
                print("  all runs: " + ", ".join(f"{r[0]:.3f} s" for r in runs))
    return 0


if __name__ == "__main__":
    sys.exit(main())
