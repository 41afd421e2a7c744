#!/usr/bin/env python3
"""What a panel's windows and gauges cost gauge-panel in memory: the
program's peak resident size (VmHWM in /proc/PID/status, Linux) for panels
of one kind of thing each, run as a server with a client reading the event
stream, then lit for the night (every picture made again) and asked for a
window's whole picture; and beside it the resident size a few seconds
after (VmRSS), what the program keeps once nothing is being made, the
buffers its encoders and its scaling keep for the next picture among it.
With --budget, the panels of many gauges again within a budget of that
many MB: whether the peak stays under it, and how many the budget left
out. A figure past its budget is reported, not an error."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

GAUGE = 'VK_M362TempOlio!VK_M362TempOlio'

PANELS = (
    # (what, panel file)
    ('a window of 16 x 16, no gauge (the program alone)', '[Window00]\nsize_mm=16,16\n'),
    ('2,000 windows of 16 x 16, no gauge', ''.join(f'[Window{w:02d}]\nsize_mm=16,16\n' for w in range(2000))),
    ('a window of 4000 x 4000, no gauge', '[Window00]\nsize_mm=4000,4000\n'),
    ('200 gauges placed at 16 x 16 (a face of 300 x 300)',
     '[Window00]\nsize_mm=1000,1000\n' + ''.join(f'gauge{i:02d}={GAUGE}, {i % 60 * 16}, {i // 60 * 16}, 16, 16\n'
                                                 for i in range(200))),
    ('a gauge placed at 4000 x 4000 in a window of 16 x 16',
     f'[Window00]\nsize_mm=16,16\ngauge00={GAUGE}, 0, 0, 4000, 4000\n'),
    ('2,000 windows of 16 x 16, a gauge each',
     ''.join(f'[Window{w:02d}]\nsize_mm=16,16\ngauge00={GAUGE}, 0, 0, 16, 16\n' for w in range(2000))),
    ('8 gauges placed at 1 x 8192 in a window of 16 x 16 (a face of 300 x 300)',
     '[Window00]\nsize_mm=16,16\n' + ''.join(f'gauge{i:02d}={GAUGE}, {i}, 0, 1, 8192\n' for i in range(8))),
)
# The panels of many gauges, run again within --budget.
MANY_GAUGES = PANELS[3:6]


def memory_of(tool, modules, text, budget, folder):
    cfg = os.path.join(folder, 'panel.cfg')
    with open(cfg, 'w') as out:
        out.write(text)
    errors = open(os.path.join(folder, 'errors'), 'w')
    process = subprocess.Popen([tool, '--port', '0', '--no-reload', '--memory', str(budget), '--panel', cfg, modules],
                               stdout=subprocess.PIPE, stderr=errors, text=True)
    try:
        url = process.stdout.readline().strip()
        stop = threading.Event()

        def read():
            with urllib.request.urlopen(url + 'api/events', timeout=60) as events:
                while not stop.is_set() and events.read(65536):
                    pass

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        time.sleep(3)
        urllib.request.urlopen(urllib.request.Request(url + 'api/light', data=b'light=night'), timeout=60).read()
        time.sleep(2)
        urllib.request.urlopen(url + 'api/frame.png?window=0', timeout=60).read()
        with urllib.request.urlopen(url + 'api/state', timeout=60) as answer:
            left_out = sum("memory budget" in p for p in json.load(answer)['problems'])
        time.sleep(3)
        with open(f'/proc/{process.pid}/status') as status:
            sizes = {line.split(':')[0]: int(line.split()[1]) << 10 for line in status
                     if line.startswith(('VmHWM:', 'VmRSS:'))}
        stop.set()
        return sizes['VmHWM'], sizes['VmRSS'], left_out
    finally:
        process.terminate()
        process.wait(timeout=60)
        errors.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--tool', required=True, help='gauge-panel (Linux)')
    parser.add_argument('--modules', required=True, help='the folder of the modules')
    parser.add_argument('--budget', type=int, help='a budget in MB for the panels of many gauges')
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix='gauge_panel_memory_bench_')
    try:
        for what, text in PANELS:
            peak, after, _ = memory_of(args.tool, args.modules, text, 1048576, folder)
            print(f'{what}: peak {peak / (1 << 20):,.0f} MB, {after / (1 << 20):,.0f} MB after', flush=True)
        if args.budget:
            for what, text in MANY_GAUGES:
                peak, _, left_out = memory_of(args.tool, args.modules, text, args.budget, folder)
                verdict = 'within it' if peak <= args.budget << 20 else 'PAST IT'
                print(f'{what}, --memory {args.budget}: peak {peak / (1 << 20):,.0f} MB, {verdict}; '
                      f'{left_out} left out', flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
