#!/usr/bin/env python3
"""The page's own share of a serial write, measured on this host without
emulation: the paced 24 KiB write of run_guest.py --bench, from the page in
headless Chromium through the stand-in port of the host tests (its bytes go
to kaviro-sim on a pseudo-terminal through the DevTools channel, so the
wait for an answer is the stand-in's, not Web Serial's), with the page's
tally of where its time goes (web/link.js), and kaviro-cli against the same
robot for the time of the exchanges themselves. Alternated, ROUNDS times.

  web_split_host.py --build build/linux --web build/wasm/web [--web OTHER] [--rounds N]
"""

import argparse
import json
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import types

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / 'tests' / 'web'))

import run_host  # noqa: E402
import scenarios  # noqa: E402
import write_bench  # noqa: E402

KIB = 24
ROBOT = ('--pace', '--erase-ms', '100', '--program-ms', '7')


def page_write(rig, who):
    robot = rig.serial_robot(*ROBOT)
    options = {'firmware': 'bench.mot', 'kernel': scenarios.SERIAL_KERNEL, 'lang': 'en',
               'forward': 'end'}
    rig.page.evaluate('globalThis.kaviroLinkTimes = {}; true')
    run = rig.page.evaluate(
        f'(async () => runWrite({{ link: {robot.link_js}, ...{json.dumps(options)} }}))()',
        timeout=600)
    times = rig.page.evaluate('(() => { const t = globalThis.kaviroLinkTimes; '
                              'delete globalThis.kaviroLinkTimes; return t; })()')
    robot.stop()
    end = run['result']
    if end.get('result') != 'written':
        raise RuntimeError(f'{who}: {end}')
    return end['ms'], times


def cli_write(rig):
    robot = rig.serial_robot(*ROBOT)
    started = time.monotonic()
    out = subprocess.run(
        [str(rig.build / 'cli' / 'kaviro-cli'), 'write', str(rig.fixtures / 'bench.mot'),
         '--port', robot.port_path, '--kernel-dir', str(rig.fixtures), '--json', '--lang', 'en'],
        capture_output=True, text=True)
    whole = (time.monotonic() - started) * 1000
    robot.stop()
    end = json.loads(out.stdout.splitlines()[-1])
    if end.get('result') != 'written':
        raise RuntimeError(f'cli: {end}')
    return end['ms'], whole


def per_read(times):
    reads = times.get('waitCount', 0) + times.get('bufferedCount', 0) + times.get('takenCount', 0)
    # The page's own turns: from a read's end to the next one's start (its
    # pauses apart), and from the bytes' arrival to the read's end.
    page = times.get('between', 0) + times.get('after', 0) + times.get('buffered', 0)
    return {'reads': reads, 'writes': times.get('writesCount', 0),
            'page_ms': page, 'events_ms': times.get('events', 0), 'wait_ms': times.get('wait', 0)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--build', required=True)
    parser.add_argument('--web', action='append', required=True)
    parser.add_argument('--rounds', type=int, default=3)
    args = parser.parse_args()
    data = write_bench.firmware_bytes(KIB * 1024, 1)
    rigs = {}
    work = pathlib.Path(tempfile.mkdtemp(prefix='kaviro-web-split-'))
    try:
        for web in args.web:
            folder = work / f'rig-{len(rigs)}'
            folder.mkdir()
            rig = run_host.HostRig(types.SimpleNamespace(web=web, build=args.build), folder)
            write_bench.write_mot(rig.fixtures / 'bench.mot', data)
            rigs[web] = rig
        results = {web: [] for web in rigs}
        cli = []
        for round_ in range(args.rounds):
            for web, rig in rigs.items():
                ms, times = page_write(rig, web)
                results[web].append((ms, per_read(times)))
                print(f'{web}: {ms} ms {json.dumps(per_read(times))}', flush=True)
            ms, whole = cli_write(next(iter(rigs.values())))
            cli.append(ms)
            print(f'cli: {ms} ms', flush=True)
        for web, runs in results.items():
            page = statistics.median(r['page_ms'] / r['reads'] for _, r in runs)
            events = statistics.median(r['events_ms'] / r['reads'] for _, r in runs)
            print(f'{web}: median {statistics.median(ms for ms, _ in runs):.0f} ms; page share '
                  f'{page:.3f} ms per read (events {events:.3f}); reads {runs[0][1]["reads"]}, '
                  f'writes {runs[0][1]["writes"]}')
        print(f'cli: median {statistics.median(cli):.0f} ms')
    finally:
        for rig in rigs.values():
            rig.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
