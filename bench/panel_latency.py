#!/usr/bin/env python3
"""The time from a slider change on gauge-panel's page to changed pixels on
its canvas, in headless Chromium: the slider of the first variable a needle
shows moved between three tenths and seven tenths of its range, the page's
own clock started at the slider's input event and stopped at the first
animation frame whose canvas shows that gauge's needle moved. Measured on the
Linux panel (--tool, --modules) and, with --wine and --dist, on the Windows
panel under Wine on the .gau files, one after the other; each printed beside
the frame budget at 18 frames per second and the target, every change
visible within two frames (a change waits up to one frame for the next, then
for its drawing, sending and decoding).

With --large-panel (bench/write_large_panel), each panel is measured again on
the generated panel of an aircraft's size (bench/large_panel.h), written into
a folder of its own and given to gauge-panel as --panel FILE beside the same
modules: whether the page stays live there, a slider's change visible within
two frames. Its line says how many gauges the page runs, of how many gauge
lines, on how many windows and surfaces. A figure off its target is
reported, not an error."""

import os
import re
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'panel'))
from panel_run import Panel, both_panels_parser, chromium, panels_named  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

MEASURE = """
const [fraction, done] = [arguments[0], arguments[arguments.length - 1]];
// "MODULE needle", or "MODULE needle (N placed)" for a gauge placed more than once.
const needle = (r) => / needle( \(\d+ placed\))?$/.test(r);
const variable = panelPage.layout.variables.find((v) => v.readers.some(needle));
const reader = variable.readers.find(needle);
const name = reader.slice(0, reader.indexOf(' '));
// The first running gauge of that name, in the first window or surface that has one.
const shown = panelPage.layout.windows.find((w) => w.gauges.some((g) => g.gauge === name && g.stopped === null));
const gauge = shown.gauges.find((g) => g.gauge === name && g.stopped === null);
const value = variable.low + fraction * (variable.high - variable.low);
const view = panelPage.windows.get(shown.number);
const b = gauge.box;
const pixels = () => view.context.getImageData(b.x, b.y, b.width, b.height).data;
const before = pixels();
const differs = (now) => { for (let i = 0; i < now.length; ++i) if (now[i] !== before[i]) return true; return false; };
const slider = panelPage.rows.get(String(variable.token)).slider;
const start = performance.now();
slider.value = value;
slider.dispatchEvent(new Event('input'));
const poll = () => {
  if (differs(pixels())) return done(performance.now() - start);
  if (performance.now() - start > 5000) return done(-1);
  requestAnimationFrame(poll);
};
requestAnimationFrame(poll);
"""


# What the page runs: gauge lines, running gauges, windows and surfaces.
HELD = """
const windows = panelPage.layout.windows;
const gauges = windows.flatMap((w) => w.gauges);
return [gauges.length, gauges.filter((g) => g.stopped === null).length, windows.length];
"""

BUDGET_MS = 1000.0 / 18.0


def measure(name, tool, modules, trials, panel_file=None, lines=None):
    """Prints one line of `name`'s figures; `lines`, the gauge lines of
    `panel_file`, to say how many of them the page runs."""
    panel = Panel(tool, modules, panel_file=panel_file)
    browser = chromium()
    try:
        browser.get(panel.url)
        WebDriverWait(browser, 120).until(lambda b: b.execute_script('return window.panelPage && panelPage.frame') > 3)
        browser.set_script_timeout(10)
        if lines is not None:
            placed, running, pictures = browser.execute_script(HELD)
            name += (f' ({running} gauges running of the {lines} gauge lines, {placed} on the page, '
                     f'on {pictures} windows and surfaces)')
        times, unseen = [], 0
        for trial in range(trials):
            value = 0.3 if trial % 2 == 0 else 0.7
            elapsed = browser.execute_async_script(MEASURE, value)
            if elapsed < 0:
                unseen += 1  # not within 5 s
            else:
                times.append(elapsed)
            browser.execute_script('return new Promise((r) => setTimeout(r, 100))')
    finally:
        browser.quit()
        panel.stop()
    target = f'every change within two frames ({2 * BUDGET_MS:.1f} ms)'
    if not times:
        print(f'{name}: no slider change of {trials} showed on the canvas within 5 s; {target}: MISSED')
        return
    times.sort()
    most = times[-1]
    met = unseen == 0 and most <= 2 * BUDGET_MS
    print(f'{name}: slider change to changed pixels in the browser, {len(times)} changes: '
          f'median {statistics.median(times):.1f} ms, 90th percentile {times[int(0.9 * (len(times) - 1))]:.1f} ms, '
          f'most {most:.1f} ms' + (f', {unseen} more not seen within 5 s' if unseen else '') +
          f'; frame budget at 18 frames per second {BUDGET_MS:.1f} ms; {target}: {"met" if met else "MISSED"}')


def gauge_lines(panel_file):
    with open(panel_file, encoding='utf-8') as text:
        return sum(1 for line in text if re.match(r'\s*gauge\d+\s*=', line, re.IGNORECASE))


def main():
    parser = both_panels_parser(__doc__)
    parser.add_argument('--large-panel', metavar='PROGRAM',
                        help='bench/write_large_panel, to measure each panel on the large panel too')
    parser.add_argument('--trials', type=int, default=40)
    args = parser.parse_args()
    panels = panels_named(parser, args)

    with tempfile.TemporaryDirectory(prefix='gauge_panel_large_') as folder:
        large = None
        if args.large_panel:
            large = os.path.join(folder, 'panel.cfg')
            subprocess.run([args.large_panel, large], check=True)
        for name, tool, modules in panels:
            measure(name, tool, modules, args.trials)
            if large:
                measure(f'{name}, large panel', tool, modules, args.trials, large, gauge_lines(large))

if __name__ == '__main__':
    main()
