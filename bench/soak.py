#!/usr/bin/env python3
"""200 writes in a row in one process, over each link: no failure, no growth.

bench/soak.py [--build DIR] [--count 200]

Serial: bench/soak_bench loops RunSerialWrite over a pseudo-terminal to
`kaviro-sim serial` (without pacing) and compares the robot's flash dump
after every write. USB HID: soak_bench loops RunHidWrite against the virtual
robot's bridge in process, with the procedure's real pauses. Two 1 KiB
firmware images alternate, so every write changes the flash. Both print the
resident memory and the open descriptors along the way. Results:
docs/RELIABILITY.md.
"""
import argparse
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from write_bench import KERNEL_BASE, ROOT, firmware_bytes, wait_for_file, write_mot  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=ROOT / "build/linux", type=Path)
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--only", choices=["serial", "hid"])
    args = parser.parse_args()
    build = args.build.resolve()
    soak = build / "bench/soak_bench"
    status = 0
    with tempfile.TemporaryDirectory(prefix="kaviro-soak.") as tmp:
        work = Path(tmp)
        subprocess.run([build / "sim/kaviro-sim", "make-kernels", work / "k"], check=True,
                       stdout=subprocess.DEVNULL)
        # A 256-byte HID kernel keeps a write near one second.
        write_mot(work / "k/write_20100628.bin", firmware_bytes(256, 99), KERNEL_BASE)
        for name, seed in (("a", 1), ("b", 2)):
            write_mot(work / f"{name}.mot", firmware_bytes(1024, seed))
        if args.only != "hid":
            dump, port_file = work / "flash.bin", work / "port"
            sim = subprocess.Popen([build / "sim/kaviro-sim", "serial", "--port-file", port_file,
                                    "--flash-dump", dump], stdout=subprocess.DEVNULL)
            try:
                port = wait_for_file(port_file)
                print(f"serial: {args.count} writes to {port}", flush=True)
                start = time.monotonic()
                status |= subprocess.run([soak, "serial", port, work / "k", work / "a.mot",
                                          work / "b.mot", str(args.count), dump]).returncode
                print(f"serial: {time.monotonic() - start:.1f} s", flush=True)
            finally:
                sim.send_signal(signal.SIGTERM)
                sim.wait(10)
        if args.only != "serial":
            print(f"USB HID: {args.count} writes in process", flush=True)
            start = time.monotonic()
            status |= subprocess.run([soak, "hid", work / "k", work / "a.mot", work / "b.mot",
                                      str(args.count)]).returncode
            print(f"USB HID: {time.monotonic() - start:.1f} s", flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
