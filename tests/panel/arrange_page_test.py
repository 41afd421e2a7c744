#!/usr/bin/env python3
"""Arrange mode on the page in headless Chromium: a gauge dragged, nudged,
snapped to another's edge, resized in its proportions, the changes undone
and redone, and the panel file saved, which then equals the file as it was
but for the numbers that moved; a file changed on disk behind the page is
not overwritten until the page has the server read it again; a window
resized past the panel's memory budget is refused with the line the page
shows, a refused change leaves the page and its undo as they were, and a
drag whose place on the way was refused is taken where it ends. Run on both
panels (the Windows one under Wine)."""

import argparse
import json
import os
import shutil
import sys
import tempfile
import time
import unittest
import urllib.request

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from panel_run import MEMORY_PANEL, PAST_THE_BUDGET, Panel, chromium

ARGS = None

# Comments, spacing, CRLF line ends, a byte-order mark and a section the
# bench does not show: all of it stays as it is.
ORIGINAL = ('\ufeff// Laid out by hand\r\n'
            '[Window00]\r\n'
            'size_mm=800,560\r\n'
            'background_color=30,34,38\r\n'
            'gauge00=VK_M362TempOlio!VK_M362TempOlio,  10, 20, 220, 220  // the oil gauge\r\n'
            'gauge01=VK_Vestrel_CHT!VK_Vestrel_CHT, 400, 20\r\n'
            'gauge02=VK_M362_Fuel!VK_M362_Fuel, 10, 300, 150, 150\r\n'
            '\r\n'
            '[Views]\r\n'
            'eyepoint = 1, 2, 3\r\n').encode('utf-8')


class ServedPanelPage(unittest.TestCase):
    """A panel folder holding PANEL_TEXT served without following its files
    (the tests write the panel file behind the page, which a following
    panel would read again at once), and a browser on its page with frames
    coming."""
    PANEL_TEXT = b''
    FOLDER_PREFIX = 'gauge_arrange_'

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix=cls.FOLDER_PREFIX)
        cls.file = os.path.join(cls.folder, 'panel.cfg')
        with open(cls.file, 'wb') as out:
            out.write(cls.PANEL_TEXT)
        cls.panel = Panel(ARGS.tool, cls.folder, extra=['--gauges', ARGS.modules, '--no-reload'])
        cls.browser = chromium()
        cls.browser.get(cls.panel.url)
        cls.wait = WebDriverWait(cls.browser, 30)
        cls.wait.until(lambda b: b.execute_script('return window.panelPage && panelPage.frame') > 2)

    @classmethod
    def tearDownClass(cls):
        try:
            cls.browser.quit()
            status, errors = cls.panel.stop()
            assert status == 0, f'gauge-panel exited {status}: {errors}'
        finally:
            shutil.rmtree(cls.folder, ignore_errors=True)


class ArrangePage(ServedPanelPage):
    PANEL_TEXT = ORIGINAL

    def layout(self):
        with urllib.request.urlopen(self.panel.url + 'api/panel') as answer:
            return json.load(answer)

    def placed(self, name):
        """Where the page holds the gauge, in window units."""
        return self.browser.execute_script(
            'return panelPage.layout.windows[0].gauges.find((g) => g.gauge === arguments[0]).placed', name)

    def box(self, name):
        index = self.browser.execute_script(
            'return panelPage.layout.windows[0].gauges.find((g) => g.gauge === arguments[0]).index', name)
        return self.browser.find_element(By.CSS_SELECTOR, f'.arrange-box[data-gauge="{index}"]')

    def settled(self, name, x, y, width, height):
        """The page and the server both hold the gauge at the place."""
        want = {'x': x, 'y': y, 'width': width, 'height': height}
        self.wait.until(lambda b: self.placed(name) == want)
        self.wait.until(lambda b: next(g for g in self.layout()['windows'][0]['gauges']
                                       if g['gauge'] == name)['placed'] == want)

    def drag(self, element, dx, dy, hold=None, at=None):
        chain = ActionChains(self.browser)
        if at:
            chain.move_to_element_with_offset(element, *at)
        else:
            chain.move_to_element(element)
        chain.click_and_hold()
        if hold:
            chain.key_down(hold)
        # In steps, as a hand moves it.
        for _ in range(4):
            chain.move_by_offset(dx // 4, dy // 4)
        chain.move_by_offset(dx - 4 * (dx // 4), dy - 4 * (dy // 4))
        chain.release()
        if hold:
            chain.key_up(hold)
        chain.perform()

    def press(self, key, hold=None):
        chain = ActionChains(self.browser)
        if hold:
            chain.key_down(hold)
        chain.send_keys(key)
        if hold:
            chain.key_up(hold)
        chain.perform()

    def test_arrange_and_save(self):
        browser = self.browser
        arrange = browser.find_element(By.ID, 'arrange')
        for name in ('Arrange', 'Save', 'Undo', 'Redo'):
            self.assertEqual(browser.find_element(By.XPATH, f'//button[text()="{name}"]').tag_name, 'button')
        self.assertEqual(arrange.get_attribute('aria-pressed'), 'false')
        arrange.click()
        self.assertEqual(arrange.get_attribute('aria-pressed'), 'true')
        cht = next(g for g in self.layout()['windows'][0]['gauges'] if g['gauge'] == 'VK_Vestrel_CHT')
        cht_width, cht_height = cht['face_width'], cht['face_height']
        self.assertEqual(cht['placed'], {'x': 400, 'y': 20, 'width': cht_width, 'height': cht_height})

        status = browser.find_element(By.ID, 'arrange-status')
        # Drag: the oil gauge 40 right and 15 down, nothing near to snap to.
        self.drag(self.box('VK_M362TempOlio'), 40, 15)
        self.settled('VK_M362TempOlio', 50, 35, 220, 220)
        lines = browser.find_element(By.ID, 'arrange-lines')
        self.wait.until(lambda b: lines.text ==
                        'gauge00=VK_M362TempOlio!VK_M362TempOlio,  50, 35, 220, 220  // the oil gauge')
        # The gauge runs where it now stands: the server draws it there.
        oil = next(g for g in self.layout()['windows'][0]['gauges'] if g['gauge'] == 'VK_M362TempOlio')
        self.assertEqual(oil['box'], {'x': 50, 'y': 35, 'width': 220, 'height': 220})

        # Nudge: Shift-right ten, down one.
        self.press(Keys.ARROW_RIGHT, hold=Keys.SHIFT)
        self.press(Keys.ARROW_DOWN)
        self.settled('VK_M362TempOlio', 60, 36, 220, 220)

        # Snap: the CHT's left edge dragged to 4 from the oil gauge's right
        # edge (280) takes it; with Alt held it stays where it is dropped.
        self.drag(self.box('VK_Vestrel_CHT'), -116, 0)
        self.settled('VK_Vestrel_CHT', 280, 20, cht_width, cht_height)
        self.drag(self.box('VK_Vestrel_CHT'), 3, 0, hold=Keys.ALT)
        self.settled('VK_Vestrel_CHT', 283, 20, cht_width, cht_height)

        # Resize: the fuel gauge's bottom-right corner, Shift keeping its
        # proportions (square), the larger move leading.
        fuel = self.box('VK_M362_Fuel')
        fuel.click()
        handle = fuel.find_element(By.CSS_SELECTOR, '.handle.se')
        self.drag(handle, 40, 10, hold=Keys.SHIFT)
        self.settled('VK_M362_Fuel', 10, 300, 190, 190)

        # Undo the resize and the Alt drag; redo the Alt drag.
        undo, redo = browser.find_element(By.ID, 'arrange-undo'), browser.find_element(By.ID, 'arrange-redo')
        undo.click()
        self.settled('VK_M362_Fuel', 10, 300, 150, 150)
        self.press('z', hold=Keys.CONTROL)
        self.settled('VK_Vestrel_CHT', 280, 20, cht_width, cht_height)
        self.press('y', hold=Keys.CONTROL)
        self.settled('VK_Vestrel_CHT', 283, 20, cht_width, cht_height)
        redo.click()
        self.settled('VK_M362_Fuel', 10, 300, 190, 190)
        undo.click()
        self.settled('VK_M362_Fuel', 10, 300, 150, 150)

        # Add a gauge: the fuel pressure gauge, from the list of every module
        # found, dropped onto the window; undone (taken away) and redone.
        item = self.wait.until(lambda b: b.find_element(By.CSS_SELECTOR, '.module-item[data-module="VK_M362_FuelPress"]'))
        self.assertEqual(sorted(e.get_attribute('data-module') for e in browser.find_elements(By.CSS_SELECTOR, '.module-item')),
                         sorted(os.path.splitext(n)[0] for n in os.listdir(ARGS.modules)
                                if os.path.splitext(n)[1] in ('.so', '.gau')))
        canvas = browser.find_element(By.CSS_SELECTOR, 'figure[data-window="0"] canvas')
        ActionChains(browser).move_to_element(item).click_and_hold().move_by_offset(5, 5) \
            .move_to_element_with_offset(canvas, 100, 20).release().perform()
        added = lambda: [g for g in self.layout()['windows'][0]['gauges'] if g['gauge'] == 'VK_M362_FuelPress']
        self.wait.until(lambda b: len(added()) == 1)
        self.assertEqual(added()[0]['key'], 'gauge03')
        self.press('z', hold=Keys.CONTROL)
        self.wait.until(lambda b: len(added()) == 0)
        self.press('y', hold=Keys.CONTROL)
        self.wait.until(lambda b: len(added()) == 1)
        fuel_press = added()[0]['placed']
        # Where it was dropped, on the window, at its face's size.
        face = next(m for m in json.load(urllib.request.urlopen(self.panel.url + 'api/modules'))
                    if m['module'] == 'VK_M362_FuelPress')
        self.assertEqual((fuel_press['width'], fuel_press['height']), (face['face_width'], face['face_height']))
        self.assertTrue(300 <= fuel_press['x'] <= 700 and 100 <= fuel_press['y'] <= 500, fuel_press)

        # The window's size_mm by its corner handle: drawn anew at that size.
        handle = browser.find_element(By.CSS_SELECTOR, '.arrange-layer[data-window="0"] .size-handle')
        self.drag(handle, -100, -60)
        self.wait.until(lambda b: b.execute_script(
            'const c = document.querySelector(\'figure[data-window="0"] canvas\'); return [c.width, c.height]') == [700, 500])
        self.assertEqual((self.layout()['windows'][0]['width'], self.layout()['windows'][0]['height']), (700, 500))

        # The screen view: the window dragged by its title (window_pos) and
        # by its corner (window_size); the server places it there.
        browser.find_element(By.ID, 'view-screen').click()
        self.wait.until(lambda b: b.execute_script('return panelPage.screen !== null'))
        figure = browser.find_element(By.CSS_SELECTOR, 'figure[data-window="0"]')
        before = browser.execute_script('return panelPage.screen.windows[0].box')
        self.drag(figure.find_element(By.TAG_NAME, 'figcaption'), 60, 40)
        self.wait.until(lambda b: status.text.startswith('window_pos='))
        self.drag(figure.find_element(By.CSS_SELECTOR, '.window-handle'), -80, -40)
        self.wait.until(lambda b: b.execute_script('return panelPage.screen.windows[0].box.width') < before['width'])
        moved = browser.execute_script('return panelPage.screen.windows[0].box')
        self.assertGreater(moved['x'], before['x'])
        self.assertGreater(moved['y'], before['y'])
        place = browser.execute_script('return panelArrange.undo[panelArrange.undo.length - 1].window.after')
        browser.find_element(By.ID, 'view-windows').click()

        # Save: the file as it was but for the numbers that moved and the lines added.
        browser.find_element(By.ID, 'arrange-save').click()
        self.wait.until(lambda b: status.text.startswith('saved '))
        # The CHT's line gives no size, and its size is still its face's: none is written.
        line = 'gauge03=VK_M362_FuelPress!VK_M362_FuelPress, {x}, {y}, {width}, {height}\r\n'.format(**fuel_press)
        expected = ORIGINAL.replace(b'size_mm=800,560', b'size_mm=700,500').replace(b'10, 20, 220', b'60, 36, 220').replace(b'CHT, 400, 20\r\n', b'CHT, 283, 20\r\n') \
            .replace(b'150, 150\r\n', b'150, 150\r\n' + 'window_pos={x:g},{y:g}\r\nwindow_size={width:g},{height:g}\r\n'
                     .format(**place).encode() + line.encode())
        with open(self.file, 'rb') as saved:
            self.assertEqual(saved.read(), expected)
        with open(self.file + '.bak', 'rb') as backup:
            self.assertEqual(backup.read(), ORIGINAL)

        # Changed on disk behind the page: not overwritten, and the page says so.
        theirs = expected.replace(b'CHT, 283, 20\r\n', b'CHT, 300, 20\r\n') + b'// someone else was here\r\n'
        with open(self.file, 'wb') as out:
            out.write(theirs)
        self.box('VK_M362TempOlio').click()
        self.press(Keys.ARROW_LEFT)
        self.settled('VK_M362TempOlio', 59, 36, 220, 220)
        browser.find_element(By.ID, 'arrange-save').click()
        self.wait.until(lambda b: 'changed on disk' in status.text)
        self.assertTrue(browser.find_element(By.ID, 'arrange-read-again').is_displayed())
        with open(self.file, 'rb') as kept:
            self.assertEqual(kept.read(), theirs)

        # Read it again: the server reads the file as it is now (without
        # following it), the page shows it, and the next save is taken.
        generation = browser.execute_script('return panelPage.layout.generation')
        browser.find_element(By.ID, 'arrange-read-again').click()
        self.wait.until(lambda b: 'read again' in status.text)
        self.wait.until(lambda b: b.execute_script('return panelPage.layout.generation') != generation)
        self.assertFalse(browser.find_element(By.ID, 'arrange-read-again').is_displayed())
        self.settled('VK_Vestrel_CHT', 300, 20, cht_width, cht_height)
        self.settled('VK_M362TempOlio', 60, 36, 220, 220)
        self.box('VK_M362TempOlio').click()
        self.press(Keys.ARROW_LEFT)
        self.settled('VK_M362TempOlio', 59, 36, 220, 220)
        browser.find_element(By.ID, 'arrange-save').click()
        self.wait.until(lambda b: status.text.startswith('saved '))
        with open(self.file, 'rb') as saved:
            self.assertEqual(saved.read(), theirs.replace(b'60, 36, 220', b'59, 36, 220'))
        with open(self.file + '.bak', 'rb') as backup:
            self.assertEqual(backup.read(), theirs)
        if ARGS.screenshot:
            figure = browser.find_element(By.CSS_SELECTOR, 'figure[data-window="0"]')
            figure.screenshot(ARGS.screenshot)


# A gauge with a parameter, one whose module is missing (a stopped box,
# labelled) and one boxed for lying off its window (just right of it).
FOLLOWING = ('[Window00]\r\n'
             'size_mm=600,400\r\n'
             'gauge00=VK_M362TempOlio!VK_M362TempOlio, 10, 20, 150, 150, a_parameter\r\n'
             'gauge01=VK_Nothing!VK_Nothing, 300, 200, 100, 100\r\n'
             'gauge02=VK_Vestrel_CHT!VK_Vestrel_CHT, 620, 20\r\n').encode('utf-8')


class ArrangeFollowing(ServedPanelPage):
    """What lies over and under a gauge follows it while it is dragged; a
    gauge boxed for lying off its window comes alive dragged onto it, and is
    the box it was when that is undone; an
    undo pressed before the server has answered the change before undoes
    that change."""
    PANEL_TEXT = FOLLOWING
    FOLDER_PREFIX = 'gauge_arrange_follow_'

    def index(self, key):
        return self.browser.execute_script(
            'return panelPage.layout.windows[0].gauges.find((g) => g.key === arguments[0]).index', key)

    def rect(self, selector):
        """Where the element stands over the window's picture, in CSS pixels."""
        return self.browser.execute_script(
            'const r = document.querySelector(arguments[0]).getBoundingClientRect();'
            'const c = document.querySelector(\'figure[data-window="0"] canvas\').getBoundingClientRect();'
            'return [r.left - c.left, r.top - c.top, r.right - c.left, r.bottom - c.top].map(Math.round);',
            selector)

    def state(self):
        with urllib.request.urlopen(self.panel.url + 'api/state') as answer:
            return json.load(answer)

    def test_undo_pressed_before_the_server_answers_undoes_the_latest_change(self):
        browser = self.browser
        arrange = browser.find_element(By.ID, 'arrange')
        if arrange.get_attribute('aria-pressed') != 'true':
            arrange.click()
        oil = self.index('gauge00')
        browser.find_element(By.CSS_SELECTOR, f'.arrange-box[data-gauge="{oil}"]').click()
        steps = lambda: browser.execute_script(
            'return [panelArrange.undo.length, panelArrange.redo.length, panelPage.layout.windows[0]'
            '.gauges.find((g) => g.index === arguments[0]).placed.x]', oil)
        undo, _, x = steps()
        # The server's answers to places held back, as on a slow link.
        browser.execute_script('''
            window.heldFetch = window.fetch;
            window.fetch = (path, options) => path !== '/api/arrange' ? heldFetch(path, options)
              : new Promise((go) => setTimeout(go, 300)).then(() => heldFetch(path, options));''')
        try:
            # Two nudges, both undone and the first redone, all pressed
            # before the first is answered.
            chain = ActionChains(browser).send_keys(Keys.ARROW_RIGHT).send_keys(Keys.ARROW_RIGHT)
            chain.key_down(Keys.CONTROL).send_keys('z').send_keys('z').send_keys('y').key_up(Keys.CONTROL).perform()
            try:
                self.wait.until(lambda b: steps() == [undo + 1, 1, x + 1])
            except TimeoutException:
                self.fail(f'[undo, redo, x] = {steps()}, from {[undo, 0, x]}')
            # The server holds the gauge where the page does.
            with urllib.request.urlopen(self.panel.url + 'api/panel') as answer:
                served = next(g for g in json.load(answer)['windows'][0]['gauges'] if g['index'] == oil)
            self.assertEqual(served['placed']['x'], x + 1)
        finally:
            browser.execute_script('window.fetch = heldFetch')

    def test_labels_follow_and_a_gauge_dragged_onto_its_window_comes_alive(self):
        browser = self.browser
        browser.find_element(By.ID, 'arrange').click()
        # The list of modules to add, once in, moves the windows down the page.
        self.wait.until(lambda b: b.find_elements(By.CSS_SELECTOR, '.module-item'))
        oil, missing, cht = self.index('gauge00'), self.index('gauge01'), self.index('gauge02')
        label = f'.stopped[data-gauge="{missing}"]'
        self.wait.until(lambda b: b.find_element(By.CSS_SELECTOR, label).is_displayed())
        # Held mid-drag: the label over the stopped box and the parameter
        # tag under the oil gauge stand where the boxes now are.
        for index, over, under in ((missing, label, None), (oil, None, f'.parameter[data-gauge="{oil}"]')):
            with self.subTest(gauge=index):
                box = browser.find_element(By.CSS_SELECTOR, f'.arrange-box[data-gauge="{index}"]')
                ActionChains(browser).move_to_element(box).perform()  # scrolled to, if need be
                before = self.rect(f'.arrange-box[data-gauge="{index}"]')
                # Alt: not snapped to another gauge's edge.
                ActionChains(browser).click_and_hold().key_down(Keys.ALT) \
                    .move_by_offset(20, 10).move_by_offset(20, 10).perform()
                now = self.rect(f'.arrange-box[data-gauge="{index}"]')
                self.assertEqual((now[0] - before[0], now[1] - before[1]), (40, 20))
                if over:
                    self.assertEqual(self.rect(over), now)
                if under:
                    tag = self.rect(under)
                    self.assertEqual((tag[0], tag[1]), (now[0], now[3]))
                ActionChains(browser).release().key_up(Keys.ALT).perform()

        # Off its window: a box, its label not shown; dragged onto the
        # window it is started afresh, and nothing says it is stopped.
        stopped = lambda: next(g for g in self.state()['gauges'] if g['index'] == cht)['stopped']
        problems = lambda: browser.find_element(By.ID, 'problems').text
        boxed = stopped(), problems()
        self.assertIn('lies wholly off', boxed[0])
        self.assertFalse(browser.find_element(By.CSS_SELECTOR, f'.stopped[data-gauge="{cht}"]').is_displayed())
        box = browser.find_element(By.CSS_SELECTOR, f'.arrange-box[data-gauge="{cht}"]')
        ActionChains(browser).move_to_element(box).click_and_hold().move_by_offset(-100, 0) \
            .move_by_offset(-100, 0).release().perform()
        self.wait.until(lambda b: stopped() is None)
        self.wait.until(lambda b: 'lies wholly off' not in problems())
        self.assertFalse(browser.find_element(By.CSS_SELECTOR, f'.stopped[data-gauge="{cht}"]').is_displayed())
        self.assertIsNone(browser.execute_script(
            'return panelPage.layout.windows[0].gauges.find((g) => g.index === arguments[0]).stopped', cht))
        # Its picture on the window is drawn by the gauge: not the box's.
        placed = browser.execute_script(
            'return panelPage.layout.windows[0].gauges.find((g) => g.index === arguments[0]).box', cht)
        self.assertLess(placed['x'], 600)
        # Undone: the box it was, off its window again, and a problem; redone: alive again.
        browser.find_element(By.ID, 'arrange-undo').click()
        self.wait.until(lambda b: stopped() is not None and 'lies wholly off' in problems())
        self.assertEqual((stopped(), problems()), boxed)
        browser.find_element(By.ID, 'arrange-redo').click()
        self.wait.until(lambda b: stopped() is None and 'lies wholly off' not in problems())


class ArrangePastTheMemoryBudget(unittest.TestCase):
    """A window's size_mm past the panel's memory budget, asked from the
    page: refused, the page says why in one line, nothing changes."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='gauge_arrange_memory_')
        with open(os.path.join(self.folder, 'panel.cfg'), 'w') as out:
            out.write(MEMORY_PANEL)
        self.panel = Panel(ARGS.tool, self.folder, extra=['--gauges', ARGS.modules, '--no-reload', '--memory', '64'])
        self.browser = chromium()
        try:
            self.browser.get(self.panel.url)
            self.wait = WebDriverWait(self.browser, 30)
            self.wait.until(lambda b: b.execute_script('return window.panelPage && panelPage.frame') > 2)
        except BaseException:
            self.tearDown()  # not run for a setUp that fails
            raise

    def tearDown(self):
        try:
            self.browser.quit()
            status, errors = self.panel.stop()
            self.assertEqual(status, 0, errors)
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)

    def test_a_window_resized_past_the_budget_is_refused_with_one_line(self):
        browser, wait = self.browser, self.wait
        browser.find_element(By.ID, 'arrange').click()
        # As the corner handle's drop asks it.
        browser.execute_script('sizeWindow(0, {width: 4000, height: 4000})')
        status = browser.find_element(By.ID, 'arrange-status')
        wait.until(lambda b: status.text.startswith('not resized: '))
        self.assertTrue(status.text.startswith('not resized: [Window00] at size_mm=4000,4000: its picture of '
                                               '4000 x 4000 would take '), status.text)
        self.assertIn(PAST_THE_BUDGET, status.text)
        self.assertNotIn('\n', status.text)
        self.assertIn('error', status.get_attribute('class'))
        with urllib.request.urlopen(self.panel.url + 'api/panel') as answer:
            window = json.load(answer)['windows'][0]
        self.assertEqual((window['width'], window['height']), (1300, 1300))

    # A drag by the events the page listens to, which may go far past the
    # window where a pointer could not: pressed on the middle of an element,
    # moved by (dx, dy) from there, and released there.
    PRESS = '''
        const from = document.querySelector(arguments[0]).getBoundingClientRect();
        window.pressedAt = { x: from.left + from.width / 2, y: from.top + from.height / 2 };
        document.querySelector(arguments[0]).dispatchEvent(
          new MouseEvent('mousedown', { clientX: pressedAt.x, clientY: pressedAt.y, button: 0, bubbles: true }));'''
    MOVE = '''
        const [dx, dy, release] = arguments;
        const at = { clientX: pressedAt.x + dx, clientY: pressedAt.y + dy, button: 0, bubbles: true };
        window.dispatchEvent(new MouseEvent('mousemove', at));
        if (release) window.dispatchEvent(new MouseEvent('mouseup', at));'''

    def drag(self, selector, dx, dy):
        self.browser.execute_script(self.PRESS, selector)
        self.browser.execute_script(self.MOVE, dx / 2, dy / 2, False)
        self.browser.execute_script(self.MOVE, dx, dy, True)

    def server_gauge(self):
        with urllib.request.urlopen(self.panel.url + 'api/panel') as answer:
            return next(g for g in json.load(answer)['windows'][0]['gauges'] if g['index'] == 0)

    def window_width(self):
        """The window's width on the page, in CSS pixels."""
        return self.browser.execute_script(
            'return document.querySelector(\'.arrange-layer[data-window="0"]\').getBoundingClientRect().width')

    def test_a_refused_change_leaves_the_page_and_its_undo_as_they_were(self):
        browser, wait = self.browser, self.wait
        browser.find_element(By.ID, 'arrange').click()
        # One change the server takes: the gauge nudged, the one step to undo.
        self.drag('.arrange-box[data-gauge="0"]', 0, 0)
        ActionChains(browser).send_keys(Keys.ARROW_RIGHT).perform()
        nudged = {'x': 1, 'y': 0, 'width': 100, 'height': 100}
        server_gauge = self.server_gauge

        def page_state():
            return browser.execute_script(
                'const w = panelPage.layout.windows[0];'
                'return {placed: w.gauges[0].placed, units: [w.units_width, w.units_height],'
                ' undo: JSON.stringify(panelArrange.undo), redo: panelArrange.redo.length,'
                ' lines: [...document.querySelectorAll("#arrange-lines li")].map((li) => li.textContent),'
                ' undoOff: document.getElementById("arrange-undo").disabled,'
                ' busy: [...panelArrange.sending.values()].some((s) => s.busy)}')

        wait.until(lambda b: server_gauge()['placed'] == nudged and not page_state()['busy']
                   and page_state()['lines'] == [server_gauge()['line']])
        before = page_state()
        self.assertEqual(json.loads(before['undo']), [[{'index': 0, 'before': {**nudged, 'x': 0}, 'after': nudged}]])
        status = browser.find_element(By.ID, 'arrange-status')
        for what, selector, said in (
                ("the window's corner", '.arrange-layer[data-window="0"] .size-handle',
                 'not resized: [Window00] at size_mm='),
                ("the gauge's corner", '.arrange-box[data-gauge="0"] .handle.se', 'not placed: gauge00 at ')):
            with self.subTest(what):
                browser.execute_script('document.getElementById("arrange-status").textContent = ""')
                layer = self.window_width()
                self.drag(selector, layer * 3, layer * 3)
                wait.until(lambda b: status.text.startswith(said))
                try:
                    wait.until(lambda b: not page_state()['busy'] and page_state() == before)
                except TimeoutException:
                    pass  # the difference is shown below
                self.assertIn(PAST_THE_BUDGET, status.text)
                self.assertNotIn('\n', status.text)
                self.assertEqual(server_gauge()['placed'], nudged)
                self.assertEqual(page_state(), before)
        # Undo then undoes the nudge, the one change made.
        browser.find_element(By.ID, 'arrange-undo').click()
        wait.until(lambda b: server_gauge()['placed'] == {**nudged, 'x': 0})
        self.assertEqual(browser.execute_script('return panelArrange.undo.length'), 0)

    def test_a_drag_through_a_refused_place_is_taken_where_it_ends(self):
        browser, wait = self.browser, self.wait
        browser.find_element(By.ID, 'arrange').click()
        status = browser.find_element(By.ID, 'arrange-status')
        page = lambda: browser.execute_script(
            'return [panelPage.layout.windows[0].gauges[0].placed, JSON.stringify(panelArrange.undo),'
            ' panelArrange.redo.length, [...panelArrange.sending.values()].some((s) => s.busy)]')
        start = self.server_gauge()['placed']
        # Its corner held past the budget until the server has refused it,
        # then brought back within it and let go.
        browser.execute_script(self.PRESS, '.arrange-box[data-gauge="0"] .handle.se')
        layer = self.window_width()
        browser.execute_script(self.MOVE, layer * 3, layer * 3, False)
        wait.until(lambda b: status.text.startswith('not placed: gauge00 at ') and not page()[3])
        self.assertIn(PAST_THE_BUDGET, status.text)
        self.assertEqual(self.server_gauge()['placed'], start)
        browser.execute_script(self.MOVE, 30, 20, True)
        wait.until(lambda b: not page()[3] and page()[1] != '[]')
        ended = self.server_gauge()['placed']
        self.assertGreater(ended['width'], start['width'])
        placed, undo, redo, _ = page()
        self.assertEqual(placed, ended)
        self.assertEqual(json.loads(undo), [[{'index': 0, 'before': start, 'after': ended}]])
        # Nothing says it was not placed.
        self.assertNotIn('not placed', status.text)
        self.assertNotIn('error', status.get_attribute('class'))
        # Undone: back where it stood before the drag, on the page and the server; redone: where it ended.
        for button, where, steps in (('arrange-undo', start, ('[]', 1)), ('arrange-redo', ended, (undo, 0))):
            browser.find_element(By.ID, button).click()
            # The step goes over to the other list once the server has taken it.
            try:
                wait.until(lambda b: self.server_gauge()['placed'] == where and page() == [where, *steps, False])
            except TimeoutException:
                pass  # the difference is shown below
            self.assertEqual(self.server_gauge()['placed'], where)
            self.assertEqual(page(), [where, *steps, False])


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--tool', required=True, help='gauge-panel')
    parser.add_argument('--modules', required=True, help='the folder of the modules')
    parser.add_argument('--screenshot', help='where to save the window while arranging')
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
