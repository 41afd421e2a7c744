#!/usr/bin/env python3
"""How long a maker waits to see a new build or a panel.cfg edit on
gauge-panel's page, in headless Chromium: from the moment the file is in
place (a module's next build copied over the one the panel runs, or
panel.cfg saved with a gauge moved) to the first animation frame whose
canvas shows the new pixels, the settle time included. Both builds of the
tests' fixture "rebuilt" are written in turn, each time the other; the
panel.cfg edit moves a gauge back and forth. Measured on the Linux panel
(--tool, --fixture-modules, --next-modules) and, with --wine and
--wine-fixture-modules, --wine-next-modules, on the Windows panel under
Wine. Each line gives the median and the worst of the runs beside the
targets (median under 500 ms, worst under 1 s), and how far apart the
page's frame events came while the panel reloaded, in frames of the panel's
rate (a reload should hold the other gauges' frames back by one frame at
most). A figure off its target is reported, not an error."""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'panel'))
from panel_run import Panel, chromium  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

PANEL_CFG = """[Window00]
size_mm=700,220
gauge00=rebuilt!rebuilt,                      0, 0, 128, 128
gauge01=VK_M362TempOlio!VK_M362TempOlio,      140, {x}, 180, 180
gauge02=VK_M362_FlapLvr!VK_M362_FlapLvr,      330, 0
"""

# Watches a box of window 0 from the page's animation frames: the wall
# clock (Date.now(), the same clock as the bench's) of the first frame in
# which its pixels differ from those when armed; and the arrival of every
# frame event.
ARM = """
const [x, y, width, height] = arguments;
const view = () => panelPage.windows.get(0);
const pixels = () => view().context.getImageData(x, y, width, height).data;
const before = pixels();
window.benchSeen = null;
window.benchEvents = window.benchEvents || [];
if (!window.benchListening) {
  window.benchListening = true;
  panelPage.events.addEventListener('frame', () => window.benchEvents.push(performance.now()));
}
window.benchEvents.length = 0;
const look = () => {
  const now = pixels();
  for (let i = 0; i < now.length; ++i)
    if (now[i] !== before[i]) { window.benchSeen = Date.now(); return; }
  requestAnimationFrame(look);
};
requestAnimationFrame(look);
"""


def measure(tool, fixtures, next_build, label, runs, extra=()):
    extension = '.gau' if tool.endswith('-wine') else '.so'
    scratch = tempfile.mkdtemp(prefix='gauge_panel_reload_bench_')
    try:
        for module in ('rebuilt', 'VK_M362TempOlio', 'VK_M362_FlapLvr'):
            shutil.copy(os.path.join(fixtures, module + extension), scratch)
            bitmaps = os.path.join(fixtures, module + '.bitmaps')
            if os.path.isdir(bitmaps):
                shutil.copytree(bitmaps, os.path.join(scratch, module + '.bitmaps'))
        cfg = os.path.join(scratch, 'panel.cfg')
        with open(cfg, 'w') as out:
            out.write(PANEL_CFG.format(x=0))
        panel = Panel(tool, scratch, extra=list(extra))
        browser = chromium()
        try:
            browser.get(panel.url)
            wait = WebDriverWait(browser, 30, poll_frequency=0.02)
            wait.until(lambda b: b.execute_script('return window.panelPage && panelPage.frame') > 5)
            rate = browser.execute_script('return panelPage.layout.rate')
            builds = [os.path.join(next_build, 'rebuilt' + extension), os.path.join(fixtures, 'rebuilt' + extension)]

            def once(box, change):
                browser.execute_script(ARM, *box)
                time.sleep(0.05)
                start = time.time()
                change()
                wait.until(lambda b: b.execute_script('return window.benchSeen') is not None)
                seen = browser.execute_script('return window.benchSeen') / 1000.0
                time.sleep(0.3)  # the frames after it, for the gaps
                events = browser.execute_script('return window.benchEvents')
                gaps = [b - a for a, b in zip(events, events[1:])]
                return seen - start, max(gaps) / 1000.0 * rate if gaps else 0.0

            module_times, cfg_times, gaps = [], [], []
            for i in range(runs):
                took, gap = once((0, 0, 128, 128), lambda: shutil.copyfile(builds[i % 2],
                                                                           os.path.join(scratch, 'rebuilt' + extension)))
                module_times.append(took)
                gaps.append(gap)
            for i in range(runs):
                def save(x=(i + 1) % 2 * 30):
                    with open(cfg + '.saving', 'w') as out:
                        out.write(PANEL_CFG.format(x=x))
                    os.replace(cfg + '.saving', cfg)
                took, gap = once((140, 0, 180, 220), save)
                cfg_times.append(took)
                gaps.append(gap)
        finally:
            browser.quit()
            panel.stop()
        for what, times in (('a new build of a module', module_times), ('a panel.cfg edit', cfg_times)):
            median, worst = statistics.median(times), max(times)
            verdict = 'within' if median < 0.5 and worst < 1.0 else 'OFF'
            print(f'{label}: {what} on the page: median {median * 1000:.0f} ms, worst {worst * 1000:.0f} ms '
                  f'over {len(times)} runs ({verdict} the targets: median under 500 ms, worst under 1 s)')
        worst_gap = max(gaps)
        print(f'{label}: frame events at most {worst_gap:.1f} frames apart while reloading '
              f'({"within" if worst_gap <= 2.0 else "OFF"} the target: one frame held back at most)')
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--tool', required=True, help='the Linux gauge-panel')
    parser.add_argument('--fixture-modules', required=True, help="the Linux panel's fixture modules")
    parser.add_argument('--next-modules', required=True, help='the next build of the Linux fixture "rebuilt"')
    parser.add_argument('--wine', help='tools/gauge-panel-wine')
    parser.add_argument('--wine-fixture-modules', help="the Windows panel's fixture modules")
    parser.add_argument('--wine-next-modules', help='the next build of the Windows fixture "rebuilt"')
    parser.add_argument('--runs', type=int, default=10)
    args = parser.parse_args()
    measure(args.tool, args.fixture_modules, args.next_modules, 'Linux panel', args.runs)
    if args.wine:
        os.environ.setdefault('GAUGE_PANEL_WINEPREFIX', os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                     '..', 'build', 'gauge-panel-wine'))
        measure(args.wine, args.wine_fixture_modules, args.wine_next_modules, 'Windows panel under Wine', args.runs)


if __name__ == '__main__':
    main()
