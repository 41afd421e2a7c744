#!/usr/bin/env python3
"""gauge-panel following the files it was made from, seen in headless
Chromium: a new build of a module copied over the one the panel runs (the
loader holds a copy, so the write succeeds on Windows' terms too, under
Wine) shows its new pixels while the host variables, the scenario's time
and the other gauges carry on; a half-written build is a box with the
loader's reason until the next whole one replaces it; a module deleted runs
on with a note; a module missing at the start comes to life when it arrives
in a folder searched (a gauge of it placed off its window a box until
arranged onto it), and a Linux module's pictures changed reload it; an
edit to panel.cfg adds, moves and removes gauges, and one
with a line that cannot be read keeps the running layout and shows the
problem until the next good save; copies left by a killed panel are cleared
at the next start, and a panel's own go when it stops. With
--check-on-reload the Windows panel has gau-check check each build it
reloads and shows the verdict beside the gauge (the Linux panel refuses the
option). Run with the Linux panel and with the Windows one under Wine."""

import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from panel_run import Panel, chromium

ARGS = None

PANEL_CFG = """[Window Titles]
window00=Bench

[Window00]
size_mm=520,200
gauge00=rebuilt!rebuilt,                      0, 0, 128, 128
gauge01=VK_M362TempOlio!VK_M362TempOlio,      140, 0, 180, 180
gauge02=VK_M362_FlapLvr!VK_M362_FlapLvr,      330, 0
"""

SCENARIO = "0 561=0\n600 561=0\n"

# The page's picture of a box of a window, as the numbers of its pixels.
CANVAS_BOX = """
const [windowNumber, x, y, width, height] = arguments;
return Array.from(panelPage.windows.get(windowNumber).context.getImageData(x, y, width, height).data);
"""


def extension():
    return '.gau' if ARGS.tool.endswith('-wine') else '.so'


def copies_folder():
    """Where the program makes its folders of module copies: the system's
    temporary folder, inside the Wine prefix for the Windows build."""
    if not ARGS.tool.endswith('-wine'):
        return tempfile.gettempdir()
    prefix = os.environ['GAUGE_PANEL_WINEPREFIX']
    for pattern in ('drive_c/users/*/AppData/Local/Temp', 'drive_c/users/*/Temp'):
        found = [p for p in glob.glob(os.path.join(prefix, pattern)) if not p.endswith('/Public/Temp')]
        if found:
            return found[0]
    raise RuntimeError(f'no temporary folder in the Wine prefix {prefix}')


# A window that takes most of a 16 MB budget, and a gauge of the module
# "swap" at its face's size: a box while that module holds another gauge or
# is found nowhere; VK_M362TempOlio's face (300 x 300) takes it past.
BUDGET_CFG = """[Window Titles]
window00=Bench

[Window00]
size_mm=1000,400
gauge00=rebuilt!rebuilt,                 0, 0, 64, 64
gauge01=swap!VK_M362TempOlio,            100, 0
"""

# Each way a larger face comes while the panel runs: (case, what swap is at
# the start (None: found nowhere), the file written and what from, the gauge
# that would take the panel past, what becomes of it, the reload note's words).
PAST_THE_BUDGET = [
    ('a new build with a larger face', 'rebuilt', 'swap' + '{ext}', 'VK_M362TempOlio{ext}',
     'gauge01: its picture of 300 x 300, drawn from a face of 300 x 300, would take 6 MB', 'it is left out',
     "not loaded, past the panel's memory budget: the new build of swap{ext}"),
    ('a missing module arriving', None, 'swap{ext}', 'VK_M362TempOlio{ext}',
     'gauge01: its picture of 300 x 300, drawn from a face of 300 x 300, would take 6 MB', 'it is left out',
     "the module swap found (1 gauge); 1 gauge left out, past the panel's memory budget"),
    # A Linux module's pictures are its build's: the one that runs keeps running.
    ('a running gauge whose face grows', 'rebuilt', 'rebuilt.bitmaps/256.bmp', 'VK_M362TempOlio.bitmaps/4608.bmp',
     'gauge00: its picture of 64 x 64, drawn from a face of 300 x 300, would take 5 MB',
     'the new build is not loaded, the build before runs on',
     "not loaded, past the panel's memory budget: the new build of rebuilt.so"),
]


class Reload(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Once, so that no run below has the Wine wrapper's first-run message.
        subprocess.run([ARGS.tool, '--help'], capture_output=True, timeout=300, check=True)

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix='gauge_panel_reload_')
        self.folder = os.path.join(self.scratch, 'panel')
        os.mkdir(self.folder)
        for module in ('rebuilt', 'VK_M362TempOlio', 'VK_M362_FlapLvr', 'VK_M362_Fuel'):
            self.place(os.path.join(ARGS.fixture_modules, module + extension()))
            bitmaps = os.path.join(ARGS.fixture_modules, module + '.bitmaps')
            if os.path.isdir(bitmaps):
                shutil.copytree(bitmaps, os.path.join(self.folder, module + '.bitmaps'))
        self.write('panel.cfg', PANEL_CFG)
        self.scenario = os.path.join(self.scratch, 'still.txt')
        with open(self.scenario, 'w') as out:
            out.write(SCENARIO)
        self.panel = None
        self.browser = None

    def tearDown(self):
        try:
            if self.browser:
                self.browser.quit()
        finally:
            if self.panel:
                self.panel.kill()
            shutil.rmtree(self.scratch, ignore_errors=True)

    def place(self, source, name=None):
        shutil.copyfile(source, os.path.join(self.folder, name or os.path.basename(source)))

    def write(self, name, text):
        # Written beside and renamed into place, as editors save.
        path = os.path.join(self.folder, name)
        with open(path + '.saving', 'w', newline='\r\n') as out:
            out.write(text)
        os.replace(path + '.saving', path)

    def start(self, extra=()):
        self.panel = Panel(ARGS.tool, self.folder, extra=['--scenario', self.scenario] + list(extra))
        self.browser = chromium()
        self.browser.get(self.panel.url)
        self.wait = WebDriverWait(self.browser, 30, poll_frequency=0.05)
        self.wait.until(lambda b: b.execute_script('return window.panelPage && panelPage.frame') > 3)

    def stop(self):
        status, errors = self.panel.stop()
        self.panel = None
        self.assertEqual(status, 0, errors)
        return errors

    def get(self, path):
        with urllib.request.urlopen(self.panel.url + path, timeout=30) as answer:
            return json.loads(answer.read())

    def post(self, path, **fields):
        data = urllib.parse.urlencode(fields).encode()
        with urllib.request.urlopen(self.panel.url + path, data=data, timeout=30) as answer:
            return json.loads(answer.read())

    def page(self, script, *arguments):
        return self.browser.execute_script(script, *arguments)

    def gauge(self, name):
        for gauge in self.page('return panelPage.layout.windows[0].gauges'):
            if gauge['gauge'] == name:
                return gauge
        return None

    def pixels(self, name):
        box = self.gauge(name)['box']
        return self.page(CANVAS_BOX, 0, box['x'], box['y'], box['width'], box['height'])

    def generation(self):
        return self.page('return panelPage.layout.generation')

    def wait_for_generation(self, above):
        self.wait.until(lambda b: self.generation() > above)
        # Its pictures are drawn once a frame of the new reading is on the canvas.
        frame = self.page('return panelPage.frame')
        self.wait.until(lambda b: self.page('return panelPage.frame') > frame + 1)

    def test_a_new_build_shows_its_pixels_while_the_rest_carry_on(self):
        self.start()
        self.post('api/variable', token=328, value=10922)
        self.wait.until(lambda b: self.page('return panelPage.stateFrame') > 0)
        time.sleep(0.3)
        before = {name: self.pixels(name) for name in ('rebuilt', 'VK_M362TempOlio', 'VK_M362_FlapLvr')}
        state = self.get('api/state')
        # The next build written over the module the panel runs.
        self.place(os.path.join(ARGS.next_modules, 'rebuilt' + extension()))
        self.wait_for_generation(0)
        after = {name: self.pixels(name) for name in before}
        self.assertNotEqual(after['rebuilt'], before['rebuilt'])
        self.assertEqual(after['VK_M362TempOlio'], before['VK_M362TempOlio'])
        self.assertEqual(after['VK_M362_FlapLvr'], before['VK_M362_FlapLvr'])
        now = self.get('api/state')
        self.assertEqual(now['variables']['328'], 10922)
        self.assertGreater(now['scenario']['time'], state['scenario']['time'])
        self.assertTrue(now['scenario']['playing'])
        self.assertGreater(now['frame'], state['frame'])
        self.assertEqual([g['stopped'] for g in now['gauges']], [None, None, None])
        note = self.browser.find_element(By.ID, 'reload-note')
        self.assertTrue(note.is_displayed())
        self.assertIn('rebuilt' + extension(), note.text)
        self.assertIn('rebuilt' + extension(), note.get_attribute('data-file'))
        # The first build again: the first pixels again.
        self.place(os.path.join(ARGS.fixture_modules, 'rebuilt' + extension()))
        self.wait_for_generation(1)
        self.assertEqual(self.pixels('rebuilt'), before['rebuilt'])
        errors = self.stop()
        self.assertIn('rebuilt' + extension() + ' changed: the module rebuilt' + extension() + ' (1 gauge) reloaded',
                      errors)

    def test_a_half_written_build_is_a_box_until_the_next_whole_one(self):
        self.start()
        with open(os.path.join(ARGS.next_modules, 'rebuilt' + extension()), 'rb') as whole:
            start = whole.read(700)
        with open(os.path.join(self.folder, 'rebuilt' + extension()), 'r+b') as module:
            module.write(start)
            module.truncate()
        self.wait_for_generation(0)
        stopped = self.gauge('rebuilt')['stopped']
        self.assertIn("module 'rebuilt' fails to load", stopped)
        label = self.browser.find_element(By.CSS_SELECTOR, f'.stopped[data-gauge="{self.gauge("rebuilt")["index"]}"]')
        self.assertTrue(label.is_displayed())
        self.assertIn('fails to load', self.browser.find_element(By.ID, 'problems').text)
        self.place(os.path.join(ARGS.next_modules, 'rebuilt' + extension()))
        self.wait_for_generation(1)
        self.assertIsNone(self.gauge('rebuilt')['stopped'])
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, '.stopped:not([hidden])'), [])
        self.assertNotIn('fails to load', self.browser.find_element(By.ID, 'problems').text)
        self.stop()

    def test_a_module_missing_at_start_comes_to_life_when_it_arrives(self):
        # Found in none of the folders searched: the panel's, and a --gauges folder.
        os.remove(os.path.join(self.folder, 'VK_M362_Fuel' + extension()))
        shutil.rmtree(os.path.join(self.folder, 'VK_M362_Fuel.bitmaps'), ignore_errors=True)
        more = os.path.join(self.scratch, 'more')
        os.mkdir(more)
        # A second gauge of it lies right of the window: it arrives as a fresh
        # start would have it, a box for lying off the window.
        self.write('panel.cfg', PANEL_CFG + 'gauge03=VK_M362_Fuel!VK_M362_Fuel, 400, 60, 100, 100\n'
                   'gauge04=VK_M362_Fuel!VK_M362_Fuel, 530, 60, 100, 100\n')
        self.start(['--gauges', more])
        self.assertIn("unknown module 'VK_M362_Fuel'", self.gauge('VK_M362_Fuel')['stopped'])
        # Arrives in the second folder searched (a Linux module with its pictures first).
        bitmaps = os.path.join(ARGS.fixture_modules, 'VK_M362_Fuel.bitmaps')
        if os.path.isdir(bitmaps):
            shutil.copytree(bitmaps, os.path.join(more, 'VK_M362_Fuel.bitmaps'))
        shutil.copyfile(os.path.join(ARGS.fixture_modules, 'VK_M362_Fuel' + extension()),
                        os.path.join(more, 'VK_M362_Fuel' + extension()))
        self.wait_for_generation(0)
        self.assertIsNone(self.gauge('VK_M362_Fuel')['stopped'])
        off = 'at (530, 60), 100 x 100, it lies wholly off its window of 520 x 200'
        self.assertEqual([g['stopped'] for g in self.get('api/state')['gauges']], [None] * 4 + [off])
        problems = self.browser.find_element(By.ID, 'problems').text
        self.assertNotIn('unknown module', problems)
        self.assertIn('gauge04: ' + off, problems)
        self.assertFalse(self.browser.find_element(
            By.CSS_SELECTOR, f'.stopped[data-gauge="{self.gauge("VK_M362_Fuel")["index"]}"]').is_displayed())
        found = 'the module VK_M362_Fuel found (2 gauges); 1 gauge of it cannot run'
        self.assertIn(found, self.browser.find_element(By.ID, 'reload-note').text)
        # Arranged onto the window, it runs there.
        self.post('api/arrange', gauge=4, x=410, y=60, width=100, height=100)
        self.assertEqual([g['stopped'] for g in self.get('api/state')['gauges']], [None] * 5)
        self.assertIn(found, self.stop())

    def test_a_module_that_would_take_the_panel_past_its_memory_budget_is_left_out(self):
        for case, first, written, source, need, outcome, note in PAST_THE_BUDGET:
            if ARGS.tool.endswith('-wine') and written.endswith('.bmp'):
                continue  # a Windows module carries its pictures in itself
            with self.subTest(case):
                self.folder = os.path.join(self.scratch, case.replace(' ', '_'))
                os.mkdir(self.folder)
                self.place(os.path.join(ARGS.fixture_modules, 'rebuilt' + extension()))
                for module, name in (('rebuilt', 'rebuilt'), ('VK_M362TempOlio', 'swap')):
                    bitmaps = os.path.join(ARGS.fixture_modules, module + '.bitmaps')
                    if os.path.isdir(bitmaps):  # a Linux module's pictures, beside it from the start
                        shutil.copytree(bitmaps, os.path.join(self.folder, name + '.bitmaps'))
                if first:
                    self.place(os.path.join(ARGS.fixture_modules, first + extension()), 'swap' + extension())
                self.write('panel.cfg', BUDGET_CFG)
                self.panel = Panel(ARGS.tool, self.folder, extra=['--memory', '16'])
                before = [g['stopped'] for g in self.get('api/state')['gauges']]
                self.assertEqual([s is None for s in before], [True, False])
                # The files are watched from a few frames after the address.
                wait = WebDriverWait(None, 30, poll_frequency=0.05)
                wait.until(lambda _: self.get('api/state')['frame'] > 3)
                shutil.copyfile(os.path.join(ARGS.fixture_modules, source.format(ext=extension())),
                                os.path.join(self.folder, written.format(ext=extension())))
                wait.until(lambda _: self.get('api/state')['generation'] > 0)
                state = self.get('api/state')
                # The rest runs on (and a gauge that ran, from the build before);
                # one that did not is a box saying why.
                self.assertIsNone(state['gauges'][0]['stopped'])
                if need.startswith('gauge01'):
                    self.assertIn("past the panel's memory budget of 16 MB", state['gauges'][1]['stopped'])
                frame = state['frame']
                wait.until(lambda _: self.get('api/state')['frame'] > frame + 2)
                errors = self.stop()
                self.assertIn(need + ", past the panel's memory budget of 16 MB (--memory MB); " + outcome, errors)
                self.assertIn(note.format(ext=extension()), errors)

    def test_a_change_in_a_linux_modules_pictures_reloads_it(self):
        if ARGS.tool.endswith('-wine'):
            self.skipTest('a Windows module carries its pictures in itself')
        self.start()
        time.sleep(0.3)
        before = self.pixels('rebuilt')
        # Its face's picture written again in its NAME.bitmaps/, in place,
        # each colour of its palette turned to its opposite.
        face = os.path.join(self.folder, 'rebuilt.bitmaps', '256.bmp')
        with open(face, 'rb') as bitmap:
            data = bytearray(bitmap.read())
        palette = 14 + int.from_bytes(data[14:18], 'little')
        for at in range(palette, int.from_bytes(data[10:14], 'little'), 4):
            data[at:at + 3] = bytes(255 - c for c in data[at:at + 3])
        with open(face, 'wb') as bitmap:
            bitmap.write(data)
        self.wait_for_generation(0)
        self.assertTrue(self.pixels('rebuilt') != before, 'the pixels are as they were')
        self.assertIn('rebuilt.bitmaps changed: the module rebuilt.so (1 gauge) reloaded', self.stop())

    def test_a_deleted_module_runs_on_from_its_copy_with_a_note(self):
        self.start()
        os.remove(os.path.join(self.folder, 'VK_M362TempOlio' + extension()))
        self.wait.until(lambda b: any('was deleted' in note for note in self.get('api/panel')['notes']))
        self.post('api/variable', token=561, value=671.4)
        frame = self.get('api/state')['frame']
        self.wait.until(lambda b: self.get('api/state')['frame'] > frame + 2)
        self.assertEqual([g['stopped'] for g in self.get('api/state')['gauges']], [None, None, None])
        self.stop()

    def test_an_edit_to_panel_cfg_adds_moves_and_removes_and_a_broken_one_waits(self):
        self.start()
        edited = PANEL_CFG.replace('140, 0, 180, 180', '300, 10, 180, 180').replace(
            'gauge02=VK_M362_FlapLvr!VK_M362_FlapLvr,      330, 0\n',
            'gauge02=VK_M362_Fuel!VK_M362_Fuel,            0, 140, 60, 60\n')
        self.write('panel.cfg', edited)
        self.wait_for_generation(0)
        boxes = {g['gauge']: (g['box']['x'], g['box']['y']) for g in self.page('return panelPage.layout.windows[0].gauges')}
        self.assertEqual(boxes, {'rebuilt': (0, 0), 'VK_M362TempOlio': (300, 10), 'VK_M362_Fuel': (0, 140)})
        self.assertEqual([g['stopped'] for g in self.get('api/state')['gauges']], [None, None, None])
        # The flap lever is gone from the page, its variable with it.
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, '#variable-table tr[data-token="328"]'), [])
        self.assertIn('panel file read again', self.browser.find_element(By.ID, 'reload-note').text)

        # A save midway: a line that cannot be read. The panel runs on as it was.
        self.write('panel.cfg', edited + 'gauge03=VK_M362_FlapLvr!VK_M362_FlapLvr, x\n')
        self.wait.until(lambda b: 'not applied' in b.find_element(By.ID, 'problems').text)
        problems = self.browser.find_element(By.ID, 'problems').text
        self.assertIn('panel.cfg:9: gauge03=', problems)
        self.assertEqual(self.generation(), 1)
        self.assertEqual(len(self.get('api/panel')['windows'][0]['gauges']), 3)
        # The next good save applies.
        self.write('panel.cfg', edited + 'gauge03=VK_M362_FlapLvr!VK_M362_FlapLvr, 330, 0\n')
        self.wait_for_generation(1)
        self.assertEqual(len(self.page('return panelPage.layout.windows[0].gauges')), 4)
        self.assertNotIn('not applied', self.browser.find_element(By.ID, 'problems').text)
        self.stop()

    def test_a_panel_file_saved_from_the_page_is_read_again_where_it_was_arranged(self):
        self.start()
        oil = self.gauge('VK_M362TempOlio')
        self.post('api/arrange', gauge=oil['index'], x=150, y=12, width=180, height=180)
        self.post('api/save', file=self.get('api/panel')['file'])
        self.wait_for_generation(0)
        moved = self.gauge('VK_M362TempOlio')
        self.assertEqual((moved['box']['x'], moved['box']['y']), (150, 12))
        with open(os.path.join(self.folder, 'panel.cfg')) as saved:
            self.assertIn('150, 12, 180, 180', saved.read())
        # Arranged again after the reading, and saved again: the file on disk is the one read.
        self.post('api/arrange', gauge=moved['index'], x=152, y=12, width=180, height=180)
        self.post('api/save', file=self.get('api/panel')['file'])
        self.wait_for_generation(1)
        self.assertEqual(self.gauge('VK_M362TempOlio')['box']['x'], 152)
        self.stop()

    def test_copies_are_removed_at_the_end_and_those_left_by_a_killed_panel_at_the_next_start(self):
        temp = copies_folder() if not ARGS.tool.endswith('-wine') else None
        if temp is not None:
            before = set(glob.glob(os.path.join(temp, 'gauge-copies-*')))
        # A folder as a panel that was killed leaves it: its lock free.
        if temp is None:
            Panel(ARGS.tool, self.folder, extra=['--no-reload']).stop()  # makes the prefix's folders
            temp = copies_folder()
            before = set(glob.glob(os.path.join(temp, 'gauge-copies-*')))
        left = os.path.join(temp, 'gauge-copies-999999-0')
        os.makedirs(os.path.join(left, '1'), exist_ok=True)
        with open(os.path.join(left, '.lock'), 'w'):
            pass
        with open(os.path.join(left, '1', 'rebuilt' + extension()), 'w') as out:
            out.write('left behind')
        self.panel = Panel(ARGS.tool, self.folder)
        ours = set(glob.glob(os.path.join(temp, 'gauge-copies-*'))) - before
        if not ARGS.tool.endswith('-wine'):  # other programs share the folder: this one's are named by its id
            ours = {f for f in ours if os.path.basename(f).startswith(f'gauge-copies-{self.panel.process.pid}-')}
        self.assertFalse(os.path.exists(left))
        self.assertEqual(len(ours), 1, ours)
        made = sorted(os.listdir(next(iter(ours))))
        self.assertIn('.lock', made)
        self.assertEqual(len(made), 1 + 3, made)  # a copy of each module placed
        self.stop()
        self.assertFalse(any(os.path.exists(folder) for folder in ours), ours)

    def verdicts(self):
        return [g['verdict'] for g in self.get('api/state')['gauges']]

    def test_check_on_reload_shows_gau_checks_verdict_beside_the_gauge(self):
        if not ARGS.tool.endswith('-wine'):
            # Linux modules are no work for gau-check, a checker of Windows ones.
            run = subprocess.run([ARGS.tool, '--check-on-reload', self.folder], capture_output=True, text=True,
                                 timeout=60)
            self.assertEqual(run.returncode, 2, run.stderr)
            self.assertEqual(run.stdout, '')
            self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
            self.assertIn('--check-on-reload: gau-check checks Windows modules (.gau)', run.stderr)
            return
        self.start(['--check-on-reload'])
        self.assertEqual(self.verdicts(), [None, None, None])  # nothing reloaded, nothing checked
        rebuilt = self.gauge('rebuilt')['index']

        def tag():  # made again with the page at each new reading
            return self.browser.find_element(By.CSS_SELECTOR, f'.verdict[data-gauge="{rebuilt}"]')

        self.assertFalse(tag().is_displayed())
        # A good build: gau-check passes it while the frames go on.
        self.place(os.path.join(ARGS.next_modules, 'rebuilt' + extension()))
        self.wait_for_generation(0)
        frame = self.get('api/state')['frame']
        self.wait.until(lambda b: (self.verdicts()[rebuilt] or {}).get('state') == 'passed')
        verdict = self.verdicts()[rebuilt]
        self.assertIn('30 passed, 0 failed', verdict['text'])
        self.assertEqual([v for i, v in enumerate(self.verdicts()) if i != rebuilt], [None, None])
        self.assertGreater(self.get('api/state')['frame'], frame)
        self.wait.until(lambda b: tag().is_displayed() and tag().text == 'gau-check passed')
        self.assertIn('30 passed, 0 failed', tag().get_attribute('title'))
        # A broken build: loaded, it is a box; checked, its FAIL line.
        self.place(ARGS.broken_module, 'rebuilt' + extension())
        self.wait_for_generation(1)
        self.wait.until(lambda b: (self.verdicts()[rebuilt] or {}).get('state') == 'failed')
        verdict = self.verdicts()[rebuilt]
        self.assertTrue(verdict['summary'].startswith('FAIL file.exports: no export named ImportTable'), verdict)
        self.assertIn('1 failed (1 FAIL line)', verdict['text'])
        self.wait.until(lambda b: tag().text.startswith('FAIL file.exports'))
        self.assertEqual(tag().get_attribute('data-state'), 'failed')
        self.assertIn('1 failed (1 FAIL line)', tag().get_attribute('title'))
        self.assertIsNotNone(self.gauge('rebuilt')['stopped'])
        errors = self.stop()
        self.assertIn('gau-check rebuilt.gau: passed: 1 module, 30 checks: 30 passed', errors)
        self.assertIn('gau-check rebuilt.gau: FAIL file.exports: no export named ImportTable', errors)

    def test_check_on_reload_without_gau_check_beside_the_panel_is_refused(self):
        if not ARGS.tool.endswith('-wine'):
            self.skipTest('the Windows panel finds gau-check.exe beside it')
        repo = os.path.dirname(os.path.dirname(os.path.abspath(ARGS.tool)))
        alone = os.path.join(self.scratch, 'alone')
        os.mkdir(alone)
        shutil.copyfile(os.environ.get('GAUGE_PANEL_EXE', os.path.join(repo, 'dist', 'gauge-panel.exe')),
                        os.path.join(alone, 'gauge-panel.exe'))
        run = subprocess.run([ARGS.tool, '--check-on-reload', self.folder], capture_output=True, text=True,
                             timeout=300, env=dict(os.environ, GAUGE_PANEL_EXE=os.path.join(alone, 'gauge-panel.exe')))
        self.assertEqual(run.returncode, 2, run.stderr)
        lines = [line for line in run.stderr.splitlines() if line.startswith('gauge-panel:')]
        self.assertEqual(len(lines), 1, run.stderr)
        self.assertIn('--check-on-reload: no gau-check.exe beside this program', lines[0])


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--tool', required=True, help='gauge-panel, or tools/gauge-panel-wine')
    parser.add_argument('--fixture-modules', required=True, help="the panel's fixture modules beside the build's")
    parser.add_argument('--next-modules', required=True, help='the next build of the fixture "rebuilt"')
    parser.add_argument('--broken-module', help='a .gau module that fails gau-check (the Windows panel)')
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
