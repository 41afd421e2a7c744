#!/usr/bin/env python3
"""One frame of gauge-panel's panels on both targets, side by side:
bench/panel_bench.cpp built for Linux (the .so modules) and for Windows (the
.gau files in dist/, run under Wine by bench/windows/run.sh panel), each run
with the same options and read back as Google Benchmark's JSON. The two
programs take turns for several rounds, so that a busy spell of a shared
machine falls on both alike. Prints one table (case, Linux ms, Wine ms,
Wine/Linux) of the medians of all the repetitions of each, with the least
and the most (and the ratio of the least, the runs a busy machine disturbed
least), the gauges each case's frame draws again, and the targets, judged on
the medians, beside the figures they bind: on the default panel one needle
moving at most 3 ms and every gauge drawn again at most 8 ms on Linux, the
Wine panel within 1.5x of the Linux panel; on the generated large panel
(bench/large_panel.h) every needle moving at most 20 ms and one needle
moving at most 3 ms, on each target. A line above the table says what the
large panel held on each target: its gauge lines, the gauges it ran, its
windows and surfaces. A figure off its target is reported, not an error:
benchmarks measure, they do not fail."""

import argparse
import json
import os
import statistics
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Cases by name, less the "BM_" and the sound variant: the Linux target in ms.
LINUX_TARGETS_MS = {
    'PanelFrameOneNeedleMoving': 3.0,
    'PanelFrameAllDrawnAndEncoded': 8.0,
}
# Cases whose target binds both targets alike, in ms.
BOTH_TARGETS_MS = {
    'LargePanelFrameAllMoving': 20.0,
    'LargePanelFrameOneNeedleMoving': 3.0,
}
WINE_RATIO_TARGET = 1.5
MS_PER_UNIT = {'ns': 1e-6, 'us': 1e-3, 'ms': 1.0, 's': 1e3}
# The benchmark's counters this reads: what the large panel held, and the
# gauges a frame draws again.
COUNTERS = ('gauge_lines', 'gauges_run', 'pictures', 'gauges_drawn')


def run_times(command, times, counters, env=None):
    """Adds each repetition's real time in ms to `times`, by case, in the
    program's order; keeps each case's counters in `counters`."""
    run = subprocess.run(command, stdout=subprocess.PIPE, text=True, env=env)
    if run.returncode != 0:
        raise SystemExit(f'panel_frames.py: {" ".join(command)} failed (exit status {run.returncode})')
    # Wine may print a line of its own before the program's output.
    text = run.stdout[run.stdout.index('{'):]
    for row in json.loads(text)['benchmarks']:
        if row.get('run_type', 'iteration') == 'iteration':
            times.setdefault(row['run_name'], []).append(row['real_time'] * MS_PER_UNIT[row['time_unit']])
            counters[row['run_name']] = {name: row[name] for name in COUNTERS if name in row}


def figure(values):
    return f'{statistics.median(values):.4g} ({min(values):.4g}-{max(values):.4g})'


def verdict(met):
    return 'met' if met else 'MISSED'


def drawn(linux, wine):
    """The gauges a frame draws again, as the table shows them: one figure
    when both targets agree, Linux/Wine when they do not, "" for a case that
    does not count them."""
    if 'gauges_drawn' not in linux:
        return ''
    a, b = int(linux['gauges_drawn']), int(wine.get('gauges_drawn', -1))
    return str(a) if a == b else f'{a}/{b}'


def held(linux, wine):
    """What the large panel held on each target, from its cases' counters."""
    def on(counters):
        for values in counters.values():
            if 'gauges_run' in values:
                return (int(values['gauge_lines']), int(values['gauges_run']), int(values['pictures']))
        return None
    parts = []
    for name, counters in (('Linux', linux), ('Wine', wine)):
        found = on(counters)
        parts.append(f'{name}: no large panel case' if found is None else
                     f'{name}: {found[1]} of its {found[0]} gauge lines run, on {found[2]} windows and surfaces')
    return 'the large panel (bench/large_panel.h) ' + '; '.join(parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--linux', default=os.path.join(REPO, 'build/linux/bench/panel_bench'),
                        help='the Linux benchmark program')
    parser.add_argument('--wine', default=os.path.join(REPO, 'bench/windows/run.sh'),
                        help='the script that runs the Windows one under Wine')
    parser.add_argument('--windows-build', help='the Windows build folder whose bench/windows/panel_bench.exe '
                        'the script runs (default its own, build/windows)')
    parser.add_argument('--dist', help='the .gau modules it runs on (default the script\'s, dist/)')
    parser.add_argument('--min-time', type=float, default=0.2, help='seconds a run lasts at least')
    parser.add_argument('--repetitions', type=int, default=5, help='runs of each case in each round')
    parser.add_argument('--rounds', type=int, default=3, help='turns of each program')
    args = parser.parse_args()
    if args.min_time <= 0 or args.repetitions < 1 or args.rounds < 1:
        parser.error('--min-time wants more than 0 seconds, --repetitions and --rounds at least 1')

    options = [f'--benchmark_min_time={args.min_time}', f'--benchmark_repetitions={args.repetitions}',
               '--benchmark_format=json']
    env = dict(os.environ)
    if args.windows_build:
        env['GAUGE_WINDOWS_BUILD'] = os.path.abspath(args.windows_build)
    if args.dist:
        env['GAUGE_DIST_DIR'] = os.path.abspath(args.dist)
    linux, wine = {}, {}
    linux_counters, wine_counters = {}, {}
    for _ in range(args.rounds):
        run_times([args.linux] + options, linux, linux_counters)
        run_times([args.wine, 'panel'] + options, wine, wine_counters, env)

    print(f'gauge-panel, one frame of a panel: median (least-most) of {args.rounds} x '
          f'{args.repetitions} runs of at least {args.min_time} s, the two programs taking turns; '
          f'frame budget at 18 frames per second {1000 / 18:.1f} ms')
    print(held(linux_counters, wine_counters))
    rows = [('case', 'Linux ms', 'Wine ms', 'Wine/Linux', 'least', 'drawn', 'targets')]
    for case, linux_times in linux.items():
        if case not in wine:
            raise SystemExit(f'panel_frames.py: the Windows benchmark has no case {case}')
        linux_ms, wine_ms = statistics.median(linux_times), statistics.median(wine[case])
        ratio = wine_ms / linux_ms
        targets = []
        base = case.removeprefix('BM_').split('/')[0]
        if base in LINUX_TARGETS_MS:
            limit = LINUX_TARGETS_MS[base]
            targets.append(f'Linux <= {limit:g} ms: {verdict(linux_ms <= limit)}')
        if base in BOTH_TARGETS_MS:
            limit = BOTH_TARGETS_MS[base]
            targets.append(f'Linux <= {limit:g} ms: {verdict(linux_ms <= limit)}')
            targets.append(f'Wine <= {limit:g} ms: {verdict(wine_ms <= limit)}')
        targets.append(f'Wine <= {WINE_RATIO_TARGET:g}x: {verdict(ratio <= WINE_RATIO_TARGET)}')
        least_ratio = min(wine[case]) / min(linux_times)
        rows.append((case.removeprefix('BM_'), figure(linux_times), figure(wine[case]), f'{ratio:.2f}x',
                     f'{least_ratio:.2f}x', drawn(linux_counters[case], wine_counters[case]),
                     '; '.join(targets)))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]) - 1)]
    for row in rows:
        cells = [row[0].ljust(widths[0])] + [cell.rjust(width) for cell, width in zip(row[1:-1], widths[1:])]
        print('  '.join(cells + [row[-1]]))
    missing = sorted(set(wine) - set(linux))
    if missing:
        print(f'panel_frames.py: only the Windows benchmark has {", ".join(missing)}', file=sys.stderr)


if __name__ == '__main__':
    main()
