#!/usr/bin/env python3
"""japanese_output_test.py KAVIRO_CLI KAVIRO_SIM FIRMWARE: under
LANG=ja_JP.UTF-8, `ports`, `check`, `image` and `write` (one robot and
several, written and failed), their help and usage errors say everything in
Japanese.

Each run's stdout and stderr is read line by line; what may stay as it is
is taken out first: paths and file names, quoted names, options and their
placeholders, numbers, the system's own reasons (strerror), and the names
in ALLOWED (programs, commands, acronyms). Any word of Latin letters left
is English that a Japanese user would read: the test fails and names it.
"""

import errno
import os
import re
import subprocess
import sys
import tempfile

ALLOWED = {
    # acronyms and names that Japanese texts use as they are
    "USB", "HID", "PID", "RAM", "ROM", "Intel", "HEX", "OK", "SHA", "JSON", "COM", "Windows",
    "Ctrl", "SIGHUP", "SIGTERM",
    # the write's own status texts, which stand as they are ("(%d/%d bytes)")
    "bytes",
    # programs and shell commands shown to be typed
    "kaviro", "cli", "sim", "mkdir", "cp", "sudo", "usermod", "objcopy", "ihex", "srec",
    # command names, option values and placeholders
    "write", "check", "ports", "image", "auto", "PORT", "FILE", "DIR", "PATH", "OUT", "ja", "en",
    # environment variables and folders named as they are
    "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "Kaviro",
    # the drivers' names the system gives
    "serial", "ftdi_sio", "cdc_acm", "pl2303", "ch341",
}

STRIP = [
    re.compile(r"'[^']*'"),                       # quoted names
    re.compile(r'"[^"]*"'),
    re.compile(r"\S*/\S*"),                       # paths
    re.compile(r"\S+\.(bin|mot|hex|rules)\b"),    # file names
    re.compile(r"\.mot\b"),
    re.compile(r"--?[A-Za-z][A-Za-z0-9-]*"),      # options
    re.compile(r"\b0x[0-9A-Fa-f]+\b"),            # numbers
    re.compile(r"\b[0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}\b"),
    re.compile(r"\$[A-Z_]+\b"),                  # environment variables
    re.compile(r"%[A-Z_]+%"),
    re.compile(r"\b[0-9a-f]{64}\b"),             # SHA-256 sums
]


def system_reasons():
    return sorted({os.strerror(code) for code in errno.errorcode}, key=len, reverse=True)


def english_words(line, reasons):
    for reason in reasons:
        line = line.replace(reason, " ")
    for pattern in STRIP:
        line = pattern.sub(" ", line)
    return [w for w in re.findall(r"[A-Za-z][A-Za-z_]+", line) if w not in ALLOWED]


def main():
    cli, sim, firmware = sys.argv[1:4]
    env = dict(os.environ, LANG="ja_JP.UTF-8", LANGUAGE="", LC_ALL="", LC_MESSAGES="")
    reasons = system_reasons()
    failures = []
    with tempfile.TemporaryDirectory() as work:
        kernels = os.path.join(work, "kernels")
        subprocess.run([sim, "make-kernels", kernels], check=True, capture_output=True)
        with open(firmware) as f:
            lines = f.read().splitlines()
        damaged = os.path.join(work, "damaged.mot")
        with open(damaged, "w") as f:
            f.write("\n".join(lines[:-1]) + "\n")  # no end record
        hexfile = os.path.join(work, "intel.hex")
        with open(hexfile, "w") as f:
            f.write(":100000000C9434000C9446000C9446000C9446006A\n:00000001FF\n")
        big = os.path.join(work, "big.mot")
        with open(big, "w") as f:
            f.write("S107F780000102037E\nS9030000FC\n")

        port_file = os.path.join(work, "port")
        robot = subprocess.Popen([sim, "serial", "--port-file", port_file],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(500):
                if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
                    break
                subprocess.run(["sleep", "0.01"])
            with open(port_file) as f:
                port = f.read().strip()
            runs = [
                ["ports"],
                ["image", firmware],
                ["image", firmware, "--flash-size", "0x1000"],
                ["image", big],
                ["image", damaged],
                ["image", hexfile],
                ["image", os.path.join(work, "absent.mot")],
                ["check", "-p", port, "--kernel-dir", kernels],
                ["check", "-p", port, "--kernel-dir", os.path.join(work, "none")],
                ["check", "-p", os.path.join(work, "ttyNONE"), "--kernel-dir", kernels],
                ["check", "--hid", "--kernel-dir", kernels],
                ["write", firmware, "-p", port, "--kernel-dir", kernels],
                ["write", firmware, "-p", port, "-p", os.path.join(work, "ttyNONE"),
                 "--kernel-dir", kernels],
                ["write", firmware, "-p", firmware, "--kernel-dir", kernels],
                ["write", firmware, "--hid", "--kernel-dir", kernels],
                ["write", damaged, "-p", port, "--kernel-dir", kernels],
                ["write", "--help"],
                ["write", firmware],
                ["--help"],
            ]
            # ports with the kernel files found, and without
            runs.append(["ports"])
            for i, args in enumerate(runs):
                found = dict(env, KAVIRO_KERNEL_DIR=kernels) if i == len(runs) - 1 else env
                done = subprocess.run([cli, *args], env=found, capture_output=True, text=True,
                                      timeout=60)
                for line in (done.stdout + done.stderr).splitlines():
                    words = english_words(line, reasons)
                    if words:
                        failures.append(f"kaviro-cli {' '.join(args)}: {words} in: {line}")
        finally:
            robot.terminate()
            robot.wait()
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print(f"{len(runs)} runs of ports, check, image and write: Japanese throughout")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
