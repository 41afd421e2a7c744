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
for its drawing, sending and decoding)."""

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'panel'))
from panel_run import Panel, chromium  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

MEASURE = """
const [fraction, done] = [arguments[0], arguments[arguments.length - 1]];
const variable = panelPage.layout.variables.find((v) => v.readers.some((r) => r.endsWith(' needle')));
const reader = variable.readers.find((r) => r.endsWith(' needle'));
const gauge = panelPage.layout.windows[0].gauges.find((g) => g.gauge === reader.slice(0, reader.indexOf(' ')));
const value = variable.low + fraction * (variable.high - variable.low);
const view = panelPage.windows.get(0);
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


BUDGET_MS = 1000.0 / 18.0


def measure(name, tool, modules, trials):
    """Prints one line of `name`'s figures."""
    panel = Panel(tool, modules)
    browser = chromium()
    try:
        browser.get(panel.url)
        WebDriverWait(browser, 60).until(lambda b: b.execute_script('return window.panelPage && panelPage.frame') > 3)
        browser.set_script_timeout(10)
        times = []
        for trial in range(trials):
            value = 0.3 if trial % 2 == 0 else 0.7
            elapsed = browser.execute_async_script(MEASURE, value)
            if elapsed < 0:
                raise SystemExit(f'{name}: the needle did not move within 5 s')
            times.append(elapsed)
            browser.execute_script('return new Promise((r) => setTimeout(r, 100))')
    finally:
        browser.quit()
        panel.stop()
    times.sort()
    most = times[-1]
    print(f'{name}: slider change to changed pixels in the browser, {len(times)} changes: '
          f'median {statistics.median(times):.1f} ms, 90th percentile {times[int(0.9 * (len(times) - 1))]:.1f} ms, '
          f'most {most:.1f} ms; frame budget at 18 frames per second {BUDGET_MS:.1f} ms; '
          f'every change within two frames ({2 * BUDGET_MS:.1f} ms): {"met" if most <= 2 * BUDGET_MS else "MISSED"}')


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--tool', required=True, help='the Linux gauge-panel')
    parser.add_argument('--modules', required=True, help='its .so modules')
    parser.add_argument('--wine', help='tools/gauge-panel-wine, for the Windows panel too')
    parser.add_argument('--dist', help='the .gau modules it runs (with --wine)')
    parser.add_argument('--trials', type=int, default=40)
    args = parser.parse_args()
    if (args.wine is None) != (args.dist is None):
        parser.error('--wine and --dist go together')

    measure('Linux panel', args.tool, args.modules, args.trials)
    if args.wine:
        measure('Wine panel', args.wine, args.dist, args.trials)


if __name__ == '__main__':
    main()
