#!/usr/bin/env python3
"""gauge-panel on an aircraft's panel folder written as makers ship them
(tests/panel/aircraft): --check lists each problem and note once with its exit
status, and the page shows both windows over their backgrounds and the
virtual-cockpit surface, the parameter beside its gauge, a labelled box for
every gauge that cannot run, and the notes apart from the problems. Run with the
Linux panel on the .so modules and with the Windows one under Wine on the
.gau files; with --screenshot it saves the page (the README's picture)."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from panel_run import Panel, chromium

ARGS = None
MAIN_LEFT, MAIN_RIGHT = [28, 64, 96, 255], [96, 64, 28, 255]  # the halves of main_panel.bmp
ENGINE_BAND, ENGINE_FIELD = [120, 140, 90, 255], [52, 76, 40, 255]  # engine.bmp, 8-bit
STOPPED_BORDER = [200, 48, 40, 255]

CANVAS_PIXEL = """
const [windowNumber, x, y] = arguments;
return Array.from(panelPage.windows.get(windowNumber).context.getImageData(x, y, 1, 1).data);
"""


class AircraftFolder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Once, so that no run below has the Wine wrapper's first-run message.
        subprocess.run([ARGS.tool, '--help'], capture_output=True, timeout=300, check=True)
        cls.scratch = tempfile.mkdtemp(prefix='gauge_panel_aircraft_')
        cls.folder = os.path.join(cls.scratch, 'aircraft')
        shutil.copytree(ARGS.fixture, cls.folder)
        # One module in the folder itself (its panel.cfg names it in another
        # case); the rest come from the --gauges folder.
        cls.extension = '.gau' if any(n.endswith('.gau') for n in os.listdir(ARGS.modules)) else '.so'
        shutil.copy(os.path.join(ARGS.modules, 'VK_M362_Fuel' + cls.extension), cls.folder)
        bitmaps = os.path.join(ARGS.modules, 'VK_M362_Fuel.bitmaps')
        if os.path.isdir(bitmaps):
            shutil.copytree(bitmaps, os.path.join(cls.folder, 'VK_M362_Fuel.bitmaps'))
        cls.cfg = os.path.join(cls.folder, 'panel.cfg')

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def check(self, folder):
        result = subprocess.run([ARGS.tool, '--check', '--gauges', ARGS.modules, folder], capture_output=True,
                                text=True, timeout=300)
        # Paths as given, by the Windows program too.
        return result.returncode, result.stdout.splitlines(), result.stderr

    def expected_problems(self):
        return [
            f"{self.cfg}:24: gauge03: unknown module 'VK_Clock': no VK_Clock{self.extension} in "
            f"{self.folder}, {ARGS.modules}",
            f'{self.cfg}:25: gauge04: at (900, 20), 158 x 156, it lies wholly off its window of 800 x 400',
        ]

    def expected_notes(self):
        return [f"{self.cfg}:39: [Views]: the simulator's views, not shown by this bench"]

    def test_check_lists_each_problem_once_and_exits_1_while_any_is_left(self):
        status, lines, errors = self.check(self.folder)
        self.assertEqual((status, errors), (1, ''))
        self.assertEqual(lines, self.expected_problems() + self.expected_notes() +
                         ['2 windows, 1 surface, 8 gauges: 2 problems, 1 note'])

        # Mended, the folder checks clean; its notes are no problems.
        mended = os.path.join(self.scratch, 'mended')
        shutil.copytree(self.folder, mended)
        with open(self.cfg, encoding='utf-8-sig') as original:
            text = original.read()
        with open(os.path.join(mended, 'panel.cfg'), 'w', encoding='utf-8-sig') as out:
            out.write(text.replace('gauge03=VK_Clock', '// gauge03=VK_Clock').replace('900, 20', '600, 200'))
        status, lines, errors = self.check(mended)
        self.assertEqual((status, errors), (0, ''))
        self.assertEqual(lines, [note.replace(self.cfg, os.path.join(mended, 'panel.cfg'))
                                 for note in self.expected_notes()] +
                         ['2 windows, 1 surface, 7 gauges: no problems, 1 note'])

    def test_the_page_shows_both_windows_over_their_backgrounds_and_boxes_what_cannot_run(self):
        panel = Panel(ARGS.tool, self.folder, extra=['--gauges', ARGS.modules])
        browser = chromium()
        try:
            with urllib.request.urlopen(panel.url + 'api/panel', timeout=30) as answer:
                layout = json.loads(answer.read())
            self.assertEqual([(w['kind'], w['title'], w['width'], w['height']) for w in layout['windows']],
                             [('window', 'Main panel', 800, 400), ('window', 'Engine', 400, 200),
                              ('surface', 'VC01', 512, 512)])
            self.assertEqual(layout['problems'], self.expected_problems())
            self.assertEqual(layout['notes'], self.expected_notes())
            main, engine, surface = ({g['gauge'].lower(): g for g in w['gauges']} for w in layout['windows'])
            self.assertEqual(sorted(n for n, g in main.items() if g['stopped']), ['vk_clock', 'vk_vestrel_gmeter'])
            self.assertEqual([n for n, g in engine.items() if g['stopped']], [])
            self.assertEqual([(n, g['stopped']) for n, g in surface.items()], [('vk_m362_fuelsel', None)])
            self.assertEqual(main['vk_m362tempolio']['parameter'], 'oil sump')

            browser.get(panel.url)
            wait = WebDriverWait(browser, 60)
            wait.until(lambda b: b.execute_script('return window.panelPage && panelPage.frame') > 2)
            captions = [e.text for e in browser.find_elements(By.CSS_SELECTOR, 'figure.window figcaption')]
            self.assertEqual(captions, ['Main panel', 'Engine', 'VC01 virtual-cockpit surface'])
            pixel = lambda w, x, y: browser.execute_script(CANVAS_PIXEL, w, x, y)  # noqa: E731
            # The backgrounds where no gauge stands, scaled to their windows.
            for window, x, y, colour in ((0, 100, 300, MAIN_LEFT), (0, 700, 300, MAIN_RIGHT),
                                         (1, 350, 5, ENGINE_BAND), (1, 350, 150, ENGINE_FIELD)):
                self.assertEqual(pixel(window, x, y), colour, (window, x, y))
            # The module nobody has, boxed and labelled where it would stand.
            clock = main['vk_clock']
            self.assertEqual(pixel(0, clock['box']['x'], clock['box']['y']), STOPPED_BORDER)
            label = browser.find_element(By.CSS_SELECTOR, f'.stopped[data-gauge="{clock["index"]}"]')
            self.assertTrue(label.is_displayed())
            self.assertIn("VK_Clock stopped", label.text)
            self.assertIn("unknown module 'VK_Clock'", label.text)
            tag = browser.find_element(By.CSS_SELECTOR, f'.parameter[data-gauge="{main["vk_m362tempolio"]["index"]}"]')
            self.assertEqual((tag.is_displayed(), tag.text), (True, 'oil sump'))
            problems = browser.find_element(By.ID, 'problems').text
            notes = browser.find_element(By.ID, 'notes').text
            for problem in self.expected_problems():
                self.assertEqual((problems.count(problem), notes.count(problem)), (1, 0), problem)
            for note in self.expected_notes():
                self.assertEqual((problems.count(note), notes.count(note)), (0, 1), note)
            if ARGS.screenshot:
                # Down to the last window or surface.
                bottom = browser.execute_script(
                    "return document.getElementById('panel-area').getBoundingClientRect().bottom + window.scrollY")
                browser.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
                    'width': 1400, 'height': int(bottom) + 12, 'deviceScaleFactor': 1, 'mobile': False})
                os.makedirs(os.path.dirname(os.path.abspath(ARGS.screenshot)), exist_ok=True)
                browser.save_screenshot(ARGS.screenshot)
        finally:
            browser.quit()
            status, errors = panel.stop()
        self.assertEqual(status, 0, errors)


class ReadmeSample(unittest.TestCase):
    def test_the_readme_shows_what_check_prints_on_the_fixture(self):
        if not ARGS.readme:
            self.skipTest('no --readme given')
        with open(ARGS.readme, encoding='utf-8') as readme:
            text = readme.read()
        block = re.search(r'On the\s+fixture\s+folder,\s+whose\s+page\s+is\s+pictured\s+below:\n\n```\n(.*?)```', text,
                          re.DOTALL).group(1)
        root = os.path.dirname(os.path.dirname(os.path.abspath(ARGS.readme)))  # the page is in docs/
        result = subprocess.run([ARGS.tool, '--check', '--gauges', os.path.relpath(ARGS.modules, root),
                                 os.path.relpath(ARGS.fixture, root)], capture_output=True, text=True,
                                timeout=300, cwd=root)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, block)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--tool', required=True, help='gauge-panel, or tools/gauge-panel-wine')
    parser.add_argument('--modules', required=True, help='a folder of modules, given as --gauges')
    parser.add_argument('--fixture', required=True, help='the aircraft panel folder (tests/panel/aircraft)')
    parser.add_argument('--screenshot', help='where to save the page')
    parser.add_argument('--readme', help="docs/panel.md, whose sample of --check's output is compared")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
