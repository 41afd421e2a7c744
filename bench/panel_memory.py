#!/usr/bin/env python3
"""What a panel's windows and gauges cost gauge-panel in memory: the
program's peak resident size (VmHWM in /proc/PID/status, Linux) for panels
of one kind of thing each, run as a server with a client reading the event
stream, then lit for the night (every picture made again) and asked for a
window's whole picture. With --budget, the panels of many gauges again
within a budget of that many MB: whether the peak stays under it, and how
many the budget left out. A figure past its budget is reported, not an
error."""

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
)


def peak_of(tool, modules, text, budget, folder):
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
        with open(f'/proc/{process.pid}/status') as status:
            peak = next(int(line.split()[1]) for line in status if line.startswith('VmHWM:')) << 10
        stop.set()
        return peak, left_out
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
            peak, _ = peak_of(args.tool, args.modules, text, 1048576, folder)
            print(f'{what}: peak {peak / (1 << 20):,.0f} MB', flush=True)
        if args.budget:
            for what, text in PANELS[3:]:
                peak, left_out = peak_of(args.tool, args.modules, text, args.budget, folder)
                verdict = 'within it' if peak <= args.budget << 20 else 'PAST IT'
                print(f'{what}, --memory {args.budget}: peak {peak / (1 << 20):,.0f} MB, {verdict}; '
                      f'{left_out} left out', flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
