#!/usr/bin/env python3
"""A class set written at once: kaviro-cli write --watch with 1, 2, 4 and 8 robots.

bench/watch_bench.py [--build DIR] [--robots 1,2,4,8] [--runs N] [--size KiB]
                     [--erase-ms 100] [--program-ms 7] [--sim-rt]

For each number of robots, that many `kaviro-sim serial --pace` (every byte at
its wire time) are started, `kaviro-cli write FILE --watch --count N --json`
waits on a faked sysfs tree (KAVIRO_SYSFS_ROOT: the watch's rescan finds the
robots), and all N robots are plugged in at once. Measured: the wall time from
plugging them in to the watch's exit, the longest single write as the watch
timed it, and the CPU time (user + system) of the watch together with its
children, the writes (os.wait4 counts the descendants it waited for), per
robot and as a share of the wall time. Every robot's flash must hold the
firmware afterwards. Results: docs/PERFORMANCE.md.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from write_bench import firmware_bytes, write_mot  # noqa: E402

ROOT = Path(__file__).resolve().parent.parent


def start_sim(sim, work, n, args):
    port_file = work / f"port{n}"
    cmd = [str(sim), "serial", "--pace", "--erase-ms", str(args.erase_ms), "--program-ms",
           str(args.program_ms), "--port-file", str(port_file), "--flash-dump",
           str(work / f"flash{n}.bin")]
    if args.sim_rt:
        cmd = ["chrt", "-f", "50"] + cmd
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(500):
        if port_file.exists() and port_file.read_text().strip():
            return proc, port_file.read_text().strip()
        time.sleep(0.01)
    raise RuntimeError("kaviro-sim did not start")


def plug(sys_root, dev_root, n, pty):
    """An FTDI adapter at bus place 1-(n+1), its node leading to pty."""
    usb = sys_root / "devices/pci0000:00/usb1" / f"1-{n + 1}"
    tty = usb / f"1-{n + 1}:1.0" / f"ttyUSB{n}"
    tty.mkdir(parents=True)
    for name, value in (("idVendor", "0403"), ("idProduct", "6001"), ("serial", f"B{n:04d}"),
                        ("product", "FT232R USB UART")):
        (usb / name).write_text(value + "\n")
    (dev_root / f"ttyUSB{n}").symlink_to(pty)
    entry = sys_root / "class/tty" / f"ttyUSB{n}"
    entry.mkdir(parents=True)
    (entry / "device").symlink_to(tty)


def one_run(args, n, firmware, data, kernels):
    work = Path(tempfile.mkdtemp(prefix="kaviro-watch-bench."))
    sims = []
    try:
        sys_root, dev_root = work / "sys", work / "dev"
        (sys_root / "class/tty").mkdir(parents=True)
        dev_root.mkdir()
        ptys = []
        for i in range(n):
            proc, pty = start_sim(args.build / "sim/kaviro-sim", work, i, args)
            sims.append(proc)
            ptys.append(pty)
        env = dict(os.environ, KAVIRO_SYSFS_ROOT=str(sys_root), KAVIRO_DEV_ROOT=str(dev_root))
        out = open(work / "out.json", "w+")
        cli = subprocess.Popen(
            [str(args.build / "cli/kaviro-cli"), "write", str(firmware), "--watch", "--count",
             str(n), "--json", "--lang", "en", "--kernel-dir", str(kernels)],
            stdout=out, stderr=subprocess.DEVNULL, env=env)
        while '"event":"watch"' not in (work / "out.json").read_text():
            time.sleep(0.01)
        start = time.monotonic()
        for i in range(n):
            plug(sys_root, dev_root, i, ptys[i])
        _, status, usage = os.wait4(cli.pid, 0)
        wall = time.monotonic() - start
        cli.returncode = os.waitstatus_to_exitcode(status)
        events = [json.loads(line) for line in (work / "out.json").read_text().splitlines()]
        results = [e for e in events if e["event"] == "result"]
        ok = cli.returncode == 0 and len(results) == n
        for i, proc in enumerate(sims):
            proc.send_signal(signal.SIGTERM)
            proc.wait()
            flash = (work / f"flash{i}.bin").read_bytes()
            ok = ok and flash[:len(data)] == data
        sims = []
        return {
            "ok": ok,
            "wall": wall,
            "longest": max((r["duration_ms"] for r in results), default=0) / 1000,
            "cpu": usage.ru_utime + usage.ru_stime,
        }
    finally:
        for proc in sims:
            proc.kill()
            proc.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build/linux")
    parser.add_argument("--robots", default="1,2,4,8")
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--size", type=int, default=24, help="KiB of firmware")
    parser.add_argument("--erase-ms", type=int, default=100)
    parser.add_argument("--program-ms", type=int, default=7)
    parser.add_argument("--sim-rt", action="store_true", help="robots at real-time priority")
    args = parser.parse_args()

    work = Path(tempfile.mkdtemp(prefix="kaviro-watch-bench-files."))
    try:
        data = firmware_bytes(args.size * 1024, 7)
        firmware = work / "firmware.mot"
        write_mot(firmware, data)
        kernels = work / "kernels"
        subprocess.run([str(args.build / "sim/kaviro-sim"), "make-kernels", str(kernels)],
                       check=True, stdout=subprocess.DEVNULL)
        print(f"{args.size} KiB firmware, robots paced (erase {args.erase_ms} ms, "
              f"{args.program_ms} ms per block){', real-time priority' if args.sim_rt else ''}; "
              f"median of {args.runs} runs")
        print(f"{'robots':>6}  {'wall s':>8}  {'/ one':>6}  {'longest write s':>15}  "
              f"{'CPU s':>7}  {'CPU per robot s':>15}  {'per robot / wall':>16}")
        base = None
        for n in [int(x) for x in args.robots.split(",")]:
            runs = [one_run(args, n, firmware, data, kernels) for _ in range(args.runs)]
            if not all(r["ok"] for r in runs):
                print(f"{n:>6}  FAILED: a robot was not written")
                continue
            wall = statistics.median(r["wall"] for r in runs)
            longest = statistics.median(r["longest"] for r in runs)
            cpu = statistics.median(r["cpu"] for r in runs)
            base = base or wall
            print(f"{n:>6}  {wall:8.3f}  {wall / base:6.3f}  {longest:15.3f}  {cpu:7.3f}  "
                  f"{cpu / n:15.3f}  {100 * cpu / n / wall:15.2f}%")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
