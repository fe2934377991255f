#!/usr/bin/env python3
"""Where a browser write's time goes, from a Chromium trace of it: each
thread's busy time (its outermost events, nested ones counted once) between
the page's marks kaviro-write-start and kaviro-write-end, in all and per
exchange, and inside the page's main thread the share of script and of the
garbage collector.

  trace_split.py TRACE.json EXCHANGES

The trace comes from tests/web/run_guest.sh ... --bench N --trace FILE (a
4 KiB write: the synchronisation's, the erase's and the size's answers, 64
kernel chunks and the kernel's acknowledge, and 32 blocks of three exchanges
in each of two passes, 261 exchanges).
"""

import collections
import json
import sys

# Events whose time is the page's script (with the wasm core in it).
SCRIPT = {'FunctionCall', 'v8.callFunction', 'V8.Execute', 'EvaluateScript', 'v8.run',
          'RunMicrotasks', 'V8.RunMicrotasks', 'EventDispatch', 'TimerFire'}
GC = {'MinorGC', 'MajorGC', 'V8.GCScavenger', 'V8.GC_MARK_COMPACTOR', 'BlinkGC.AtomicPhase'}


def load(path):
    with open(path, 'rb') as source:
        data = json.load(source)
    return data['traceEvents'] if isinstance(data, dict) else data


def names(events):
    processes, threads = {}, {}
    for event in events:
        if event.get('ph') != 'M':
            continue
        if event['name'] == 'process_name':
            processes[event['pid']] = event['args']['name']
        elif event['name'] == 'thread_name':
            threads[(event['pid'], event['tid'])] = event['args']['name']
    return processes, threads


def window(events):
    marks = {}
    for event in events:
        if event.get('name') in ('kaviro-write-start', 'kaviro-write-end'):
            marks[event['name']] = event['ts']
    if len(marks) < 2:
        raise SystemExit('the trace holds no kaviro-write-start and kaviro-write-end marks')
    return marks['kaviro-write-start'], marks['kaviro-write-end']


def spans(events, start, end):
    """Complete events (X, and B/E paired) per thread within [start, end]."""
    out = collections.defaultdict(list)
    open_ = collections.defaultdict(list)
    for event in events:
        phase = event.get('ph')
        key = (event.get('pid'), event.get('tid'))
        if phase == 'X' and 'dur' in event:
            out[key].append((event['ts'], event['ts'] + event['dur'], event['name']))
        elif phase == 'B':
            open_[key].append(event)
        elif phase == 'E' and open_[key]:
            began = open_[key].pop()
            out[key].append((began['ts'], event['ts'], began['name']))
    for key, items in out.items():
        clipped = [(max(a, start), min(b, end), n) for a, b, n in items if b > start and a < end]
        out[key] = sorted(clipped, key=lambda item: (item[0], -item[1]))
    return out


def busy(items, only=None):
    """Time covered by items (or by those named in only), overlaps once."""
    total, reach = 0.0, None
    for a, b, name in items:
        if only is not None and name not in only:
            continue
        if reach is None or a >= reach:
            total += b - a
            reach = b
        elif b > reach:
            total += b - reach
            reach = b
    return total


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    events = load(sys.argv[1])
    exchanges = int(sys.argv[2])
    processes, threads = names(events)
    start, end = window(events)
    length_ms = (end - start) / 1000
    print(f'write: {length_ms:.0f} ms, {exchanges} exchanges, '
          f'{length_ms / exchanges:.2f} ms each')
    rows = []
    for key, items in spans(events, start, end).items():
        ms = busy(items) / 1000
        if ms < 0.005 * length_ms:
            continue
        name = f'{processes.get(key[0], key[0])} / {threads.get(key, key[1])}'
        rows.append((ms, name, busy(items, SCRIPT) / 1000, busy(items, GC) / 1000))
    print(f'{"busy ms":>9} {"per exch.":>9} {"script":>9} {"gc":>7}  thread')
    for ms, name, script, gc in sorted(rows, reverse=True):
        print(f'{ms:9.0f} {ms / exchanges:9.3f} {script / exchanges:9.3f} '
              f'{gc / exchanges:7.3f}  {name}')


if __name__ == '__main__':
    main()
