#!/usr/bin/env python3
"""The page in headless Chromium on the made-up aircraft of
tests/panel/real_aircraft, installed in a simulator folder of its own
(real_aircraft_test.make_sim), through the floatplane whose panel is an
alias of the landplane's: the virtual-cockpit surface drawn, live and
clickable as a window is; the window the panel file hides starts hidden
and shows when ticked in the window menu; the screen view places every
shown window where /api/screen says, in its order, and takes clicks there;
notes listed apart from problems, and gauges this bench does not run
labelled as such; a title written as markup shown as text. Run with
the Linux panel on the .so modules and with the Windows one under Wine on
the .gau files; with --screenshot it saves the screen view (docs/screen.png)."""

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

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

from panel_run import Panel, chromium
from real_aircraft_test import FLOAT, PLANE, make_sim

ARGS = None
# Markup in a window's title, written into the copy of the fixture: the page
# must show it as it is written.
MARKED_UP_TITLE = 'Radios <b>COM</b> & <i>NAV</i>'

# How many of a window's canvas pixels differ from the server's latest picture of it.
PICTURE_DIFFERENCE = """
const [number, done] = [arguments[0], arguments[arguments.length - 1]];
const picture = new Image();
picture.src = `/api/frame.png?window=${number}&at=${performance.now()}`;
picture.decode().then(() => {
  const copy = document.createElement('canvas');
  copy.width = picture.width;
  copy.height = picture.height;
  const context = copy.getContext('2d');
  context.drawImage(picture, 0, 0);
  const shown = panelPage.windows.get(number).context.getImageData(0, 0, copy.width, copy.height).data;
  const server = context.getImageData(0, 0, copy.width, copy.height).data;
  let differing = 0;
  for (let i = 0; i < shown.length; i += 4) {
    if (shown[i] !== server[i] || shown[i + 1] !== server[i + 1] || shown[i + 2] !== server[i + 2]) ++differing;
  }
  done(differing);
}, (error) => done(String(error)));
"""

# The viewport point (whole CSS pixels, as the pointer moves) at the top left
# of picture pixel (x, y) of a window's canvas, however large the canvas is
# drawn: on a canvas at its picture's size, within that very pixel.
VIEWPORT_POINT = """
const [number, x, y] = arguments;
const canvas = panelPage.windows.get(number).canvas;
canvas.scrollIntoView({block: 'nearest'});
const r = canvas.getBoundingClientRect();
return [Math.ceil(r.left + x * r.width / canvas.width), Math.ceil(r.top + y * r.height / canvas.height)];
"""

RECT = 'const r = arguments[0].getBoundingClientRect(); return [r.left, r.top, r.width, r.height];'


def get_json(url):
    with urllib.request.urlopen(url, timeout=30) as answer:
        return json.loads(answer.read())


class RealAircraftPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Once, so that no run below has the Wine wrapper's first-run message.
        subprocess.run([ARGS.tool, '--help'], capture_output=True, timeout=300, check=True)
        cls.scratch = tempfile.mkdtemp(prefix='gauge_panel_real_aircraft_page_')
        cls.sim, planes = make_sim(ARGS.modules, ARGS.fixture, cls.scratch)
        cls.aircraft = os.path.join(planes, FLOAT)
        cls.panel = Panel(ARGS.tool, cls.aircraft, extra=['--sim', cls.sim])
        cls.layout = get_json(cls.panel.url + 'api/panel')
        cls.browser = chromium()

    @classmethod
    def tearDownClass(cls):
        try:
            if ARGS.screenshot:
                cls.take_screenshot()
        finally:
            cls.browser.quit()
            status, errors = cls.panel.stop()
            shutil.rmtree(cls.scratch, ignore_errors=True)
            assert status == 0, f'gauge-panel exited {status}: {errors}'

    @classmethod
    def take_screenshot(cls):
        page = cls('open_page')
        page.open_page()
        page.show_screen('1920x1080')
        cls.browser.execute_script('window.scrollTo(0, 0)')
        bottom = cls.browser.execute_script(
            "return document.getElementById('screen-view').getBoundingClientRect().bottom + window.scrollY")
        cls.browser.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
            'width': 1400, 'height': int(bottom) + 16, 'deviceScaleFactor': 1, 'mobile': False})
        # Laid out again at the new width.
        page.wait.until(lambda b: abs(b.execute_script(
            "return document.getElementById('screen').getBoundingClientRect().width - "
            "document.getElementById('screen-view').getBoundingClientRect().width")) < 1)
        os.makedirs(os.path.dirname(os.path.abspath(ARGS.screenshot)), exist_ok=True)
        cls.browser.save_screenshot(ARGS.screenshot)

    def setUp(self):
        self.open_page()

    def open_page(self):
        """The page anew: the windows view, each window shown as the panel file says."""
        self.browser.get(self.panel.url)
        self.wait = WebDriverWait(self.browser, 60)
        self.wait.until(lambda b: b.execute_script('return window.panelPage && panelPage.frame') > 2)

    def windows(self, kind):
        return [w for w in self.layout['windows'] if w['kind'] == kind]

    def figure(self, number):
        return self.browser.find_element(By.CSS_SELECTOR, f'figure[data-window="{number}"]')

    def canvas(self, number):
        return self.browser.find_element(By.CSS_SELECTOR, f'figure[data-window="{number}"] canvas')

    def rect(self, element):
        return self.browser.execute_script(RECT, element)

    def move_to(self, number, x, y):
        """Moves the pointer over picture pixel (x, y) of window `number`."""
        point = self.browser.execute_script(VIEWPORT_POINT, number, x, y)
        actions = ActionBuilder(self.browser)
        actions.pointer_action.move_to_location(*point)
        actions.perform()

    def log_rows(self):
        return [[cell.text for cell in row.find_elements(By.TAG_NAME, 'td')]
                for row in self.browser.find_elements(By.CSS_SELECTOR, '#event-log tbody tr')]

    def show_screen(self, resolution):
        self.browser.find_element(By.ID, 'view-screen').click()
        Select(self.browser.find_element(By.ID, 'resolution')).select_by_value(resolution)
        width, height = (int(n) for n in resolution.split('x'))
        self.wait.until(lambda b: b.execute_script(
            'return panelPage.screen && panelPage.screen.width === arguments[0] && '
            'panelPage.screen.height === arguments[1]', width, height))
        return get_json(f'{self.panel.url}api/screen?width={width}&height={height}')

    def click_zone(self, number, gauge, zone):
        """Clicks the middle of a zone of a gauge; returns the picture point aimed at."""
        box = gauge['zones'][zone]['box']
        x, y = box['x'] + box['width'] // 2, box['y'] + box['height'] // 2
        self.move_to(number, x, y)
        ActionChains(self.browser).click().perform()
        return x, y

    def wait_for_click_row(self, gauge, zone):
        """The log's row for a click on zone index `zone` of `gauge` (the log counts zones
        from 1): the picture point the server took."""
        found = []

        def logged(_):
            for cells in self.log_rows():
                if cells[1:3] == [gauge['gauge'], 'click'] and f'zone {zone + 1},' in cells[5]:
                    found.append(cells[5])
                    return True
            return False

        self.wait.until(logged)
        at = re.match(r'at \((-?\d+), (-?\d+)\)', found[0])
        self.assertIsNotNone(at, found[0])
        return int(at.group(1)), int(at.group(2))

    def assert_inside(self, point, box):
        self.assertTrue(box['x'] <= point[0] < box['x'] + box['width'] and
                        box['y'] <= point[1] < box['y'] + box['height'], (point, box))

    def test_the_surface_is_drawn_live_captioned_and_clickable_as_a_window_is(self):
        surfaces = self.windows('surface')
        self.assertEqual(len(surfaces), 1)
        surface = surfaces[0]
        self.assertGreaterEqual(surface['number'], 10000)
        figure = self.figure(surface['number'])
        self.assertTrue(figure.is_displayed())
        self.assertEqual(figure.find_element(By.CSS_SELECTOR, 'figcaption .title').text, surface['title'])
        self.assertEqual(figure.find_element(By.CSS_SELECTOR, 'figcaption .label').text, 'virtual-cockpit surface')
        # The canvas holds the server's picture of the surface, at the texture's size.
        canvas = self.canvas(surface['number'])
        self.assertEqual((int(canvas.get_attribute('width')), int(canvas.get_attribute('height'))),
                         (surface['width'], surface['height']))
        self.wait.until(lambda b: b.execute_async_script(PICTURE_DIFFERENCE, surface['number']) == 0)

        gauge = next(g for g in surface['gauges'] if g['zones'] and g['tooltip'])
        zone = gauge['zones'][0]
        # Hover: the zone's cursor, and the gauge's tooltip on resting.
        self.move_to(surface['number'], zone['box']['x'] + zone['box']['width'] // 2,
                     zone['box']['y'] + zone['box']['height'] // 2)
        hover = figure.find_element(By.CSS_SELECTOR, '.hover')
        self.wait.until(lambda b: f"cursor: {zone['cursor']}" in hover.text)
        self.assertIn(gauge['gauge'], hover.text)
        tooltip = figure.find_element(By.CSS_SELECTOR, '.tooltip')
        WebDriverWait(self.browser, 5).until(lambda b: tooltip.is_displayed())
        self.assertEqual(tooltip.text, gauge['tooltip'])
        # A click reaches the gauge's zone at the point aimed at; its routine answers with a key event.
        events_before = get_json(self.panel.url + 'api/state')['host']['key_events']
        aimed = self.click_zone(surface['number'], gauge, 0)
        taken = self.wait_for_click_row(gauge, 0)
        self.assertEqual(taken, aimed)
        self.wait.until(lambda b: any(cells[1:3] == [gauge['gauge'], 'trigger_key_event']
                                      for cells in self.log_rows()))
        state = get_json(self.panel.url + 'api/state')
        self.assertGreater(state['host']['key_events'], events_before)
        self.wait.until(lambda b: b.find_element(By.ID, 'key-events').text == str(state['host']['key_events']))

    def test_a_hidden_window_starts_hidden_and_the_window_menu_shows_and_hides_each(self):
        hidden = [w for w in self.layout['windows'] if not w['visible']]
        self.assertEqual(len(hidden), 1)
        menu = self.browser.find_elements(By.CSS_SELECTOR, '#window-menu li')
        # Every window and surface, by title and section, ticked as it is shown.
        self.assertEqual([item.find_element(By.CSS_SELECTOR, '.title').text for item in menu],
                         [w['title'] for w in self.layout['windows']])
        self.assertEqual([item.find_element(By.CSS_SELECTOR, '.section').text for item in menu],
                         [f"({w['section']})" for w in self.layout['windows']])
        boxes = {w['number']: self.browser.find_element(
            By.CSS_SELECTOR, f'#window-menu input[data-window="{w["number"]}"]') for w in self.layout['windows']}
        for w in self.layout['windows']:
            self.assertEqual(boxes[w['number']].is_selected(), w['visible'], w['section'])
            self.assertEqual(self.figure(w['number']).is_displayed(), w['visible'], w['section'])

        number = hidden[0]['number']
        boxes[number].click()
        self.assertTrue(self.figure(number).is_displayed())
        # Drawn while it was hidden: its canvas is the server's picture at once.
        self.wait.until(lambda b: b.execute_async_script(PICTURE_DIFFERENCE, number) == 0)
        # Any window or surface hides when unticked.
        for w in self.layout['windows']:
            boxes[w['number']].click()
            self.assertFalse(self.figure(w['number']).is_displayed(), w['section'])
        # And on the screen view too: the ticked window stands where the server places it.
        answer = self.show_screen('1920x1080')
        boxes[number].click()
        self.assertTrue(self.figure(number).is_displayed())
        place = next(p for p in answer['windows'] if p['number'] == number)
        self.assert_placed(number, place['box'], answer)

    def assert_placed(self, number, box, answer):
        screen = self.rect(self.browser.find_element(By.ID, 'screen'))
        scale = screen[2] / answer['width']
        canvas = self.rect(self.canvas(number))
        expected = [screen[0] + box['x'] * scale, screen[1] + box['y'] * scale, box['width'] * scale,
                    box['height'] * scale]
        for got, wanted, what in zip(canvas, expected, ('left', 'top', 'width', 'height')):
            self.assertAlmostEqual(got, wanted, delta=1.0, msg=f'window {number} {what}')

    def test_the_screen_view_places_each_window_where_the_server_says(self):
        resolutions = [o.get_attribute('value') for o in
                       Select(self.browser.find_element(By.ID, 'resolution')).options]
        self.assertEqual(Select(self.browser.find_element(By.ID, 'resolution')).first_selected_option
                         .get_attribute('value'), '1920x1080')
        for box in self.browser.find_elements(By.CSS_SELECTOR, '#window-menu input[type=checkbox]'):
            if not box.is_selected():
                box.click()
        area = self.rect(self.browser.find_element(By.ID, 'screen-view'))
        for resolution in resolutions:
            with self.subTest(resolution=resolution):
                answer = self.show_screen(resolution)
                screen = self.rect(self.browser.find_element(By.ID, 'screen'))
                # The screen fits the page's width, in the proportions asked for.
                self.assertAlmostEqual(screen[2], self.rect(self.browser.find_element(By.ID, 'screen-view'))[2],
                                       delta=1.0)
                self.assertAlmostEqual(screen[3], screen[2] * answer['height'] / answer['width'], delta=1.0)
                self.assertGreater(screen[2], area[2] / 2)
                # Each window at its box, in the server's order.
                order = self.browser.execute_script(
                    "return [...document.querySelectorAll('#screen figure')].map((f) => Number(f.dataset.window))")
                self.assertEqual(order, [p['number'] for p in answer['windows']])
                self.assertEqual({p['number'] for p in answer['windows']},
                                 {w['number'] for w in self.windows('window')})
                for place in answer['windows']:
                    self.assert_placed(place['number'], place['box'], answer)
                    # Moved onto the screen, each canvas goes on taking the frames' pictures and patches.
                    self.wait.until(lambda b: b.execute_async_script(PICTURE_DIFFERENCE, place['number']) == 0)
                # Where windows overlap, the later one is on top.
                overlaps = self.assert_later_on_top(answer, screen[2] / answer['width'])
                self.assertGreater(overlaps, 0)
                # The surfaces are below the screen, at their pictures' size.
                for surface in self.windows('surface'):
                    self.assertEqual(self.browser.execute_script(
                        'return arguments[0].parentElement.id', self.figure(surface['number'])), 'surfaces')
                    self.assertEqual(self.rect(self.canvas(surface['number']))[2:],
                                     [surface['width'], surface['height']])

        # Back to one window after another, each at its picture's size.
        self.browser.find_element(By.ID, 'view-windows').click()
        self.assertFalse(self.browser.find_element(By.ID, 'screen-view').is_displayed())
        order = self.browser.execute_script(
            "return [...document.querySelectorAll('#windows figure')].map((f) => Number(f.dataset.window))")
        self.assertEqual(order, [w['number'] for w in self.layout['windows']])
        for w in self.layout['windows']:
            self.assertEqual(self.rect(self.canvas(w['number']))[2:], [w['width'], w['height']])

    def assert_later_on_top(self, answer, scale):
        """At the middle of each overlap of two windows, the topmost of those
        there (the last in the server's order) takes the pointer; returns how
        many overlaps there are."""
        self.browser.execute_script("document.getElementById('screen').scrollIntoView({block: 'start'})")
        screen = self.rect(self.browser.find_element(By.ID, 'screen'))
        places = answer['windows']
        overlaps = 0
        for i, a in enumerate(places):
            for b in places[i + 1:]:
                left = max(a['box']['x'], b['box']['x'])
                top = max(a['box']['y'], b['box']['y'])
                right = min(a['box']['x'] + a['box']['width'], b['box']['x'] + b['box']['width'])
                bottom = min(a['box']['y'] + a['box']['height'], b['box']['y'] + b['box']['height'])
                if right - left < 4 or bottom - top < 4:
                    continue
                overlaps += 1
                x, y = (left + right) / 2, (top + bottom) / 2
                over = [p['number'] for p in places
                        if p['box']['x'] <= x < p['box']['x'] + p['box']['width'] and
                        p['box']['y'] <= y < p['box']['y'] + p['box']['height']]
                shown = self.browser.execute_script(
                    'const e = document.elementFromPoint(arguments[0], arguments[1]);'
                    'const f = e && e.closest("figure"); return f ? Number(f.dataset.window) : null;',
                    screen[0] + x * scale, screen[1] + y * scale)
                self.assertEqual(shown, over[-1], (a['number'], b['number']))
        return overlaps

    def test_clicks_and_hover_on_the_screen_view_reach_the_zone_under_the_pointer(self):
        answer = self.show_screen('1280x1024')
        # A zone of a shown window that no later window covers.
        shown = [p for p in answer['windows'] if p['visible']]
        target = None
        for index, place in enumerate(shown):
            w = next(w for w in self.layout['windows'] if w['number'] == place['number'])
            for gauge in w['gauges']:
                if gauge['stopped'] or not gauge['zones']:
                    continue
                zone = gauge['zones'][0]['box']
                middle = ((zone['x'] + zone['width'] / 2) * place['box']['width'] / w['width'] + place['box']['x'],
                          (zone['y'] + zone['height'] / 2) * place['box']['height'] / w['height'] + place['box']['y'])
                if not any(p['box']['x'] <= middle[0] < p['box']['x'] + p['box']['width'] and
                           p['box']['y'] <= middle[1] < p['box']['y'] + p['box']['height'] for p in shown[index + 1:]):
                    target = (w, gauge)
                    break
            if target:
                break
        self.assertIsNotNone(target)
        w, gauge = target
        zone = gauge['zones'][0]
        scale = self.rect(self.canvas(w['number']))[2] / w['width']
        self.assertNotAlmostEqual(scale, 1.0, places=2)  # drawn at another size than its picture
        self.move_to(w['number'], zone['box']['x'] + zone['box']['width'] // 2,
                     zone['box']['y'] + zone['box']['height'] // 2)
        hover = self.browser.find_element(By.ID, 'screen-hover')
        self.wait.until(lambda b: f"cursor: {zone['cursor']}" in hover.text)
        self.assertIn(gauge['gauge'], hover.text)
        aimed = self.click_zone(w['number'], gauge, 0)
        taken = self.wait_for_click_row(gauge, 0)
        # The picture point the page sent lies in the zone, within a screen pixel of the one aimed at.
        self.assert_inside(taken, zone['box'])
        self.assertLessEqual(abs(taken[0] - aimed[0]), max(1, 1 / scale))
        self.assertLessEqual(abs(taken[1] - aimed[1]), max(1, 1 / scale))
        self.wait.until(lambda b: 'clicked at face' in hover.text and 'zone 1,' in hover.text)

    def test_notes_stand_apart_from_problems_and_gauges_not_run_are_labelled_as_such(self):
        problems = [li.text for li in self.browser.find_elements(By.CSS_SELECTOR, '#problem-list li')]
        notes = [li.text for li in self.browser.find_elements(By.CSS_SELECTOR, '#note-list li')]
        self.assertEqual(problems, self.layout['problems'])
        self.assertEqual(notes, self.layout['notes'])
        self.assertTrue(self.browser.find_element(By.ID, 'notes').is_displayed())
        # Together they are what --check prints, its count the problems alone.
        result = subprocess.run([ARGS.tool, '--check', '--sim', self.sim, self.aircraft], capture_output=True,
                                text=True, encoding='utf-8', timeout=300)
        lines = result.stdout.splitlines()
        self.assertEqual(sorted(lines[:-1]), sorted(problems + notes))
        self.assertRegex(lines[-1], rf': {len(problems)} problems?, {len(notes)} notes?$')
        self.assertTrue(any('alias=' in note for note in notes))
        self.assertFalse(set(problems) & set(notes))

        gauges = [g for w in self.layout['windows'] for g in w['gauges']]
        not_run = [g for g in gauges if g['not_run']]
        stopped = [g for g in gauges if g['stopped'] and not g['not_run']]
        self.assertGreater(len(not_run), 0)
        self.assertGreater(len(stopped), 0)
        label_text = 'return arguments[0].textContent'
        for gauge in not_run:
            with self.subTest(gauge=gauge['key']):
                self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, f'.stopped[data-gauge="{gauge["index"]}"]'),
                                 [])
                label = self.browser.find_element(By.CSS_SELECTOR, f'.not-run[data-gauge="{gauge["index"]}"]')
                text = self.browser.execute_script(label_text, label)
                self.assertIn(gauge['gauge'] or gauge['module'], text)
                self.assertIn(gauge['stopped'], text)
                self.assertNotIn('stopped', text)
                self.assertEqual(label.get_attribute('title'), f"{gauge['gauge'] or gauge['module']}: {gauge['stopped']}")
        for gauge in stopped:
            with self.subTest(gauge=gauge['key']):
                label = self.browser.find_element(By.CSS_SELECTOR, f'.stopped[data-gauge="{gauge["index"]}"]')
                text = self.browser.execute_script(label_text, label)
                self.assertIn(f"{gauge['gauge']} stopped", text)
                self.assertIn(gauge['stopped'], text)
                self.assertEqual(label.get_attribute('title'), f"{gauge['gauge']} stopped {gauge['stopped']}")

    def test_titles_are_shown_as_the_file_writes_them(self):
        # Non-ASCII letters too, and a hidden window's as well.
        self.assertEqual(self.browser.execute_script(
            "return [...document.querySelectorAll('figure.window figcaption .title')].map((e) => e.textContent)"),
            [w['title'] for w in self.layout['windows']])
        self.assertTrue(any(any(ord(c) > 127 for c in w['title']) for w in self.layout['windows']))


class MarkupInTheFile(unittest.TestCase):
    """A window title written as markup, in a copy of the fixture, is shown
    as the text it is."""

    def test_a_title_written_as_markup_is_shown_as_text(self):
        scratch = tempfile.mkdtemp(prefix='gauge_panel_real_aircraft_markup_')
        try:
            sim, planes = make_sim(ARGS.modules, ARGS.fixture, scratch)
            cfg = os.path.join(planes, PLANE, 'panel', 'panel.cfg')
            with open(cfg, 'rb') as original:
                text = original.read()
            self.assertIn(b'Window02=Radios', text)
            with open(cfg, 'wb') as out:
                out.write(text.replace(b'Window02=Radios', b'Window02=' + MARKED_UP_TITLE.encode('ascii'), 1))
            panel = Panel(ARGS.tool, os.path.join(planes, PLANE), extra=['--sim', sim])
            browser = chromium()
            try:
                layout = get_json(panel.url + 'api/panel')
                marked = [w for w in layout['windows'] if w['title'] == MARKED_UP_TITLE]
                self.assertEqual(len(marked), 1)
                number = marked[0]['number']
                browser.get(panel.url)
                WebDriverWait(browser, 60).until(lambda b: b.execute_script('return window.panelPage && panelPage.frame') > 0)
                caption = browser.find_element(By.CSS_SELECTOR, f'figure[data-window="{number}"] figcaption .title')
                item = browser.find_element(By.CSS_SELECTOR, f'#window-menu li[data-window="{number}"] .title')
                for shown in (caption, item):
                    self.assertEqual(shown.text, MARKED_UP_TITLE)
                    self.assertEqual(shown.find_elements(By.CSS_SELECTOR, '*'), [])
            finally:
                browser.quit()
                status, errors = panel.stop()
            self.assertEqual(status, 0, errors)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--tool', required=True, help='gauge-panel, or tools/gauge-panel-wine')
    parser.add_argument('--modules', required=True, help='the built modules (.so or .gau)')
    parser.add_argument('--fixture', required=True, help='tests/panel/real_aircraft')
    parser.add_argument('--screenshot', help='where to save the screen view')
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
