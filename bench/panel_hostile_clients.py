#!/usr/bin/env python3
"""How soon gauge-panel answers its page while hostile clients hold every
place it has: 200 connections sending a request a byte a second and 100
event streams never read, all on loopback and held open, while the page's
state is asked for 20 times, one request after another
(tests/panel/panel_run.py, as the tests of both panels run it, where every
request must be answered). Repeated --rounds times, each with hostile
clients of its own, on the Linux panel (--tool, --modules) and, with --wine
and --dist, on the Windows panel under Wine on the .gau files, one after the
other. Each panel's line says how many of the requests had a whole 200
answer within a second, the median and the longest answer time, and how
many had none within 10 s, beside the target: 9 in 10 answered within a
second. A figure off its target is reported, not an error."""

import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'panel'))
from panel_run import Panel, answer_times_among_hostile_clients, both_panels_parser, panels_named  # noqa: E402

SLOW, STALLED, REQUESTS = 200, 100, 20
DEADLINE = 10.0  # seconds: past it, a request counts as unanswered
TARGET = 0.9  # of the requests, answered within a second


def measure(name, tool, modules, rounds):
    times = []
    panel = Panel(tool, modules)
    try:
        for _ in range(rounds):
            times += answer_times_among_hostile_clients(panel.url, SLOW, STALLED, REQUESTS, DEADLINE)
    finally:
        panel.stop()
    answered = sorted(t for t in times if t is not None)
    within = sum(1 for t in answered if t <= 1.0)
    unanswered = len(times) - len(answered)
    figures = (f'median {statistics.median(answered) * 1000:.0f} ms, most {answered[-1] * 1000:.0f} ms'
               if answered else 'none answered')
    met = within >= TARGET * len(times)
    print(f'{name}: {SLOW} slow and {STALLED} stalled clients held, {len(times)} page requests '
          f'({rounds} rounds of {REQUESTS}): {within} answered within 1 s, {figures}'
          + (f', {unanswered} not answered within {DEADLINE:.0f} s' if unanswered else '') +
          f'; target 9 in 10 within a second: {"met" if met else "MISSED"}', flush=True)


def main():
    parser = both_panels_parser(__doc__)
    parser.add_argument('--rounds', type=int, default=5, help='rounds of 20 requests on each panel (default 5)')
    args = parser.parse_args()
    panels = panels_named(parser, args)
    if args.rounds < 1:
        parser.error('--rounds must be at least 1')
    for name, tool, modules in panels:
        measure(name, tool, modules, args.rounds)

if __name__ == '__main__':
    main()
