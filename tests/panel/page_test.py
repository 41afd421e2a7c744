#!/usr/bin/env python3
"""The panel page in real headless Chromium: every built gauge drawn, a
slider moving a needle, a click on the flap lever's lower zone logged and
moving the lever, the cursors over the zones, a tooltip on resting, and a
bad panel line's message. Saves a screenshot of the page (the README's
picture, docs/panel.png, is this screenshot)."""

import argparse
import json
import os
import shutil
import sys
import tempfile
import time
import unittest
import urllib.request

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

from panel_run import Panel, chromium

ARGS = None


def built_modules():
    """The names of the modules in --modules, as the build made them."""
    return sorted(os.path.splitext(name)[0] for name in os.listdir(ARGS.modules)
                  if os.path.splitext(name)[1].lower() in ('.so', '.gau'))


# The pixels of one gauge's box on the window canvas, as a list of numbers.
BOX_PIXELS = """
const [name, windowNumber] = arguments;
const windowLayout = panelPage.layout.windows.find((w) => w.number === windowNumber);
const gauge = windowLayout.gauges.find((g) => g.gauge === name);
const view = panelPage.windows.get(windowNumber);
const b = gauge.box;
return Array.from(view.context.getImageData(b.x, b.y, b.width, b.height).data);
"""


class PanelPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.panel = Panel(ARGS.tool, ARGS.modules, ARGS.panel)
        cls.browser = chromium()
        cls.browser.get(cls.panel.url)
        cls.wait = WebDriverWait(cls.browser, 20)
        # Drawn: a frame past the selector's first draw is on the canvas.
        cls.wait.until(lambda b: b.execute_script('return window.panelPage && panelPage.frame') > 3)

    @classmethod
    def tearDownClass(cls):
        try:
            if ARGS.screenshot:
                cls.take_screenshot()
        finally:
            cls.browser.quit()
            status, errors = cls.panel.stop()
            assert status == 0, f'gauge-panel exited {status}: {errors}'

    @classmethod
    def take_screenshot(cls):
        # A panel in flight for the picture: every needle off its stop, each
        # variable three fifths along its slider.
        page = cls('set_by_box')
        for variable in cls.browser.execute_script('return panelPage.layout.variables'):
            value = variable['low'] + 0.6 * (variable['high'] - variable['low'])
            page.set_by_box(str(variable['token']), f'{value:.6g}')
        cls.browser.execute_script('document.activeElement.blur()')
        time.sleep(3)  # the accelerometer's filter comes close to rest
        # The whole page, as tall as its content.
        cls.browser.execute_script('window.scrollTo(0, 0)')
        height = cls.browser.execute_script('return document.documentElement.scrollHeight')
        cls.browser.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
            'width': 1400, 'height': min(int(height), 2400), 'deviceScaleFactor': 1, 'mobile': False})
        time.sleep(0.5)
        os.makedirs(os.path.dirname(os.path.abspath(ARGS.screenshot)), exist_ok=True)
        cls.browser.save_screenshot(ARGS.screenshot)

    def box(self, name):
        return self.browser.execute_script(BOX_PIXELS, name, 0)

    def canvas(self):
        return self.browser.find_element(By.CSS_SELECTOR, 'figure[data-window="0"] canvas')

    def gauge(self, name):
        return self.browser.execute_script(
            'return panelPage.layout.windows[0].gauges.find((g) => g.gauge === arguments[0])', name)

    def move_to(self, x, y):
        """Moves the pointer to window pixel (x, y) of the canvas."""
        canvas = self.canvas()
        # The whole canvas in view: a test before may have scrolled the page
        # (to a number box), and a point outside the view cannot be reached.
        self.browser.execute_script('arguments[0].scrollIntoView({block: "start"})', canvas)
        # Selenium measures from the middle of the element's box; the canvas
        # has no border (its frame is an outline), so its box is its picture.
        rect = canvas.rect
        ActionChains(self.browser).move_to_element_with_offset(
            canvas, int(x - rect['width'] / 2), int(y - rect['height'] / 2)).perform()

    def set_by_box(self, token, text):
        box = self.browser.find_element(By.CSS_SELECTOR, f'tr[data-token="{token}"] input[type=text]')
        box.click()
        box.send_keys(Keys.CONTROL, 'a')
        box.send_keys(text, Keys.ENTER)
        self.wait.until(lambda b: b.execute_script(
            f'return document.querySelector(\'tr[data-token="{token}"] td:last-child\').textContent') == text)
        box.send_keys(Keys.TAB)

    def test_every_built_gauge_is_drawn(self):
        names = sorted(self.browser.execute_script('return panelPage.layout.windows[0].gauges.map((g) => g.gauge)'))
        self.assertEqual(names, built_modules())
        for name in names:
            pixels = self.box(name)
            # Not the bare background: the gauge's own picture is there.
            colours = {tuple(pixels[i:i + 3]) for i in range(0, len(pixels), 4 * 7)}
            self.assertGreater(len(colours), 20, name)

    def test_the_oil_slider_moves_the_oil_needle(self):
        before = self.box('VK_M362TempOlio')
        others = {name: self.box(name) for name in ('VK_M362_FuelPress', 'VK_Vestrel_CHT')}
        slider = self.browser.find_element(By.CSS_SELECTOR, 'tr[data-token="561"] input[type=range]')
        slider.click()  # to the middle of its travel
        slider.send_keys(Keys.END)
        self.wait.until(lambda b: self.box('VK_M362TempOlio') != before)
        value = self.browser.execute_script("return panelPage.rows.get('561').now.textContent")
        self.assertGreater(float(value), 743.4)  # past the 140 mark: the needle on its stop
        for name, pixels in others.items():
            self.assertEqual(self.box(name), pixels, name)

    def test_the_light_darkens_the_faces_and_leaves_the_bright_needles(self):
        light = Select(self.browser.find_element(By.ID, 'light'))
        self.assertEqual(light.first_selected_option.get_attribute('value'), 'day')
        day = self.box('VK_M362TempOlio')
        try:
            for value in ('night', 'night-lit'):
                before = self.box('VK_M362TempOlio')
                light.select_by_value(value)
                self.wait.until(lambda b: self.box('VK_M362TempOlio') != before)
                with urllib.request.urlopen(self.panel.url + 'api/state') as answer:
                    self.assertEqual(json.load(answer)['light'], value)
                night = self.box('VK_M362TempOlio')
                pixels = range(0, len(day), 4)
                # The needle, white and bright, as by day; the face darker, at
                # most two thirds and a little of its day brightness.
                kept = sum(1 for i in pixels if day[i:i + 3] == night[i:i + 3] and min(day[i:i + 3]) > 200)
                darker = sum(1 for i in pixels if all(n <= d * 2 // 3 + 1 for n, d in zip(night[i:i + 3], day[i:i + 3]))
                             and sum(day[i:i + 3]) > 60)
                self.assertGreater(kept, 20, value)
                self.assertGreater(darker, len(pixels) // 2, value)
                if value == 'night-lit' and ARGS.night_screenshot:
                    figure = self.browser.find_element(By.CSS_SELECTOR, 'figure[data-window="0"]')
                    self.browser.execute_script('arguments[0].scrollIntoView({block: "start"})', figure)
                    figure.screenshot(ARGS.night_screenshot)
        finally:
            light.select_by_value('day')
        self.wait.until(lambda b: self.box('VK_M362TempOlio') == day)

    def test_nan_in_the_number_box_reaches_the_gauge(self):
        self.set_by_box('425', '2900')
        self.set_by_box('425', 'nan')
        box = self.browser.find_element(By.CSS_SELECTOR, 'tr[data-token="425"] .error')
        self.assertEqual(box.text, '')
        self.set_by_box('425', '0')
        bad = self.browser.find_element(By.CSS_SELECTOR, 'tr[data-token="425"] input[type=text]')
        bad.click()
        bad.send_keys(Keys.CONTROL, 'a')
        bad.send_keys('five', Keys.ENTER)
        self.wait.until(lambda b: 'is not a number' in box.text)

    def test_a_click_on_the_lower_zone_is_logged_and_moves_the_lever(self):
        lever = self.gauge('VK_M362_FlapLvr')
        self.set_by_box('328', '10922')
        self.wait.until(lambda b: b.execute_script('return panelPage.frame') > 0)
        time.sleep(0.3)
        before = self.box('VK_M362_FlapLvr')
        lower = lever['zones'][0]
        self.assertEqual(lower['cursor'], 'up arrow')
        x = lower['box']['x'] + lower['box']['width'] // 2
        y = lower['box']['y'] + lower['box']['height'] // 2
        self.move_to(x, y)
        ActionChains(self.browser).click().perform()
        self.wait.until(lambda b: any(
            '65758' in row.text and 'trigger_key_event' in row.text
            for row in b.find_elements(By.CSS_SELECTOR, '#event-log tbody tr')))
        log = self.browser.find_element(By.CSS_SELECTOR, '#event-log tbody tr.key').text
        self.assertIn('VK_M362_FlapLvr', log)
        # The first zone is zone 1, on the page as in the log and the reference.
        hover = self.browser.find_element(By.CSS_SELECTOR, 'figure[data-window="0"] .hover').text
        self.assertIn('zone 1, routine returned', hover)
        self.assertTrue(any('zone 1, cursor up arrow' in row.text
                            for row in self.browser.find_elements(By.CSS_SELECTOR, '#event-log tbody tr')))
        self.assertIn('328 10922 -> 5461', log)
        self.wait.until(lambda b: b.find_element(By.CSS_SELECTOR, 'dd[data-answer="variable 328"]').text == '5461')
        # Host answers: each answer by its event's meaning in the facts.
        answers = [li.text for li in self.browser.find_elements(By.CSS_SELECTOR, '#host-answer-list li')]
        self.assertIn('65758 (flaps up one detent): moves 328 one detent toward 0 (0, 5461, 10922, 16384)', answers)
        self.wait.until(lambda b: self.box('VK_M362_FlapLvr') != before)

    def test_each_zone_takes_the_cursor_it_names(self):
        lever = self.gauge('VK_M362_FlapLvr')
        selector = self.gauge('VK_M362_FuelSel')
        # The hover line counts zones from 1, as the reference does.
        for zone, number, css in ((lever['zones'][0], 1, 'n-resize'), (lever['zones'][1], 2, 's-resize'),
                                  (selector['zones'][2], 3, 'pointer')):
            self.move_to(zone['box']['x'] + zone['box']['width'] // 2, zone['box']['y'] + zone['box']['height'] // 2)
            cursor = self.canvas().value_of_css_property('cursor')
            self.assertIn(css, cursor, zone)
            hover = self.browser.find_element(By.CSS_SELECTOR, 'figure[data-window="0"] .hover').text
            self.assertIn(f"zone {number}, cursor: {zone['cursor']}", hover)
        between = lever['box']['y'] + 150  # the middle of the shaft: no zone
        self.move_to(lever['box']['x'] + 40, between)
        self.assertEqual(self.canvas().value_of_css_property('cursor'), 'default')

    def test_a_zone_shows_the_mouse_flags_it_takes_and_its_menu_clicks_with_them(self):
        selector = self.gauge('VK_M362_FuelSel')
        zone = selector['zones'][2]  # the right tank
        self.assertEqual(zone['takes'], [{'flags': 0x20000000, 'name': 'MOUSE_LEFTSINGLE'}])
        x, y = zone['box']['x'] + zone['box']['width'] // 2, zone['box']['y'] + zone['box']['height'] // 2
        self.move_to(x, y)
        hover = self.browser.find_element(By.CSS_SELECTOR, 'figure[data-window="0"] .hover').text
        self.assertIn('zone 3, cursor: hand, takes: MOUSE_LEFTSINGLE', hover)
        ActionChains(self.browser).context_click().perform()
        menu = self.browser.find_element(By.CSS_SELECTOR, 'figure[data-window="0"] .zone-menu')
        self.wait.until(lambda b: menu.is_displayed())
        items = menu.find_elements(By.CSS_SELECTOR, 'button')
        self.assertEqual([item.text for item in items], ['Click with MOUSE_LEFTSINGLE'])
        items[0].click()
        self.wait.until(lambda b: not menu.is_displayed())
        self.wait.until(lambda b: any(
            'with MOUSE_LEFTSINGLE, zone 3' in row.text
            for row in b.find_elements(By.CSS_SELECTOR, '#event-log tbody tr')))
        self.wait.until(lambda b: any(
            '65958' in row.text for row in b.find_elements(By.CSS_SELECTOR, '#event-log tbody tr.key')))

    def test_resting_on_a_gauge_shows_its_tooltip(self):
        oil = self.gauge('VK_M362TempOlio')
        self.move_to(oil['box']['x'] + 60, oil['box']['y'] + 60)
        tooltip = self.browser.find_element(By.CSS_SELECTOR, 'figure[data-window="0"] .tooltip')
        WebDriverWait(self.browser, 5).until(lambda b: tooltip.is_displayed())
        self.assertEqual(tooltip.text, 'Oil Temperature')
        # A gauge without a tooltip shows none.
        accelerometer = self.gauge('VK_Vestrel_GMeter')
        self.move_to(accelerometer['box']['x'] + 70, accelerometer['box']['y'] + 70)
        time.sleep(1.0)
        self.assertFalse(tooltip.is_displayed())


class BadPanelLine(unittest.TestCase):
    def test_the_message_names_file_and_line_and_the_other_gauges_run(self):
        folder = tempfile.mkdtemp(prefix='gauge_panel_page_')
        try:
            panel_file = os.path.join(folder, 'bad.cfg')
            with open(ARGS.panel) as default, open(panel_file, 'w') as bad:
                text = default.read()
                bad.write(text + 'gauge99=VK_Nothing!VK_Nothing, 0, 0\n')
            line = text.count('\n') + 1
            panel = Panel(ARGS.tool, ARGS.modules, panel_file)
            browser = chromium()
            try:
                browser.get(panel.url)
                WebDriverWait(browser, 20).until(lambda b: b.execute_script('return window.panelPage && panelPage.frame') > 0)
                problems = browser.find_element(By.ID, 'problems')
                self.assertTrue(problems.is_displayed())
                self.assertIn(f'{panel_file}:{line}: gauge99: unknown module \'VK_Nothing\'', problems.text)
                # Every gauge runs; the line that names no module stands as a labelled box.
                gauges = browser.execute_script('return panelPage.layout.windows[0].gauges')
                self.assertEqual(len(gauges), len(built_modules()) + 1)
                self.assertEqual([g['gauge'] for g in gauges if g['stopped']], ['VK_Nothing'])
                label = browser.find_element(By.CSS_SELECTOR, f'.stopped[data-gauge="{gauges[-1]["index"]}"]')
                self.assertTrue(label.is_displayed())
                self.assertIn("VK_Nothing stopped", label.text)
                self.assertIn("unknown module", label.text)
                # As much as the box holds; the whole text on hover.
                self.assertIn("VK_Nothing stopped unknown module 'VK_Nothing'", label.get_attribute('title'))
            finally:
                browser.quit()
                status, errors = panel.stop()
            self.assertEqual(status, 0)
            self.assertIn(f'gauge-panel: {panel_file}:{line}: gauge99: unknown module', errors)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


# The words a small box's label shows, as the page fitted them.
LABEL_WORDS = """
const label = document.querySelector(`[data-gauge="${arguments[0]}"].stopped`);
const box = label.getBoundingClientRect();
return {
  title: label.title, fits: label.scrollHeight <= label.clientHeight,
  words: Array.from(label.querySelectorAll('.word')).filter((w) => !w.hidden).map((w) => {
    const r = w.getBoundingClientRect();
    return { text: w.textContent, ellipsis: getComputedStyle(w, '::after').content === '"\\u2026"',
             inside: r.left >= box.left && r.right <= box.right,
             cut: w.scrollWidth > w.clientWidth, overflow: getComputedStyle(w).textOverflow };
  }),
};
"""


class SmallStoppedBox(unittest.TestCase):
    """The label over a small box: whole words, shortened with an ellipsis,
    the whole text on hover."""

    def test_the_label_wraps_between_words_and_shortens_with_an_ellipsis(self):
        folder = tempfile.mkdtemp(prefix='gauge_panel_page_')
        long_name = 'VK_A_Name_Far_Wider_Than_Its_Box'
        try:
            panel_file = os.path.join(folder, 'small.cfg')
            with open(panel_file, 'w') as out:
                out.write('[Window Titles]\nwindow00=Small boxes\n\n[Window00]\nsize_mm=400,200\n'
                          'background_color=20,20,20\n'
                          'gauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0, 150, 150\n'
                          'gauge01=VK_Missing!VK_Missing, 180, 0, 140, 60\n'
                          f'gauge02={long_name}!{long_name}, 330, 0, 60, 60\n')
            panel = Panel(ARGS.tool, ARGS.modules, panel_file)
            browser = chromium()
            try:
                browser.get(panel.url)
                wait = WebDriverWait(browser, 20)
                wait.until(lambda b: b.execute_script('return window.panelPage && panelPage.frame') > 0)
                gauges = {g['gauge']: g for g in browser.execute_script('return panelPage.layout.windows[0].gauges')}
                for name in ('VK_Missing', long_name):
                    with self.subTest(gauge=name):
                        gauge = gauges[name]
                        shown = browser.execute_script(LABEL_WORDS, gauge['index'])
                        title = f"{name} stopped {gauge['stopped']}"
                        self.assertEqual(shown['title'], title)
                        self.assertTrue(shown['fits'], shown)
                        # Whole words of the text, in order, the last one followed by an ellipsis.
                        words = title.split()
                        texts = [w['text'] for w in shown['words']]
                        self.assertLess(len(texts), len(words), texts)
                        self.assertEqual(texts, words[:len(texts)])
                        self.assertEqual([w['ellipsis'] for w in shown['words']], [False] * (len(texts) - 1) + [True])
                        for word in shown['words']:
                            self.assertTrue(word['inside'], word)
                            self.assertEqual(word['overflow'], 'ellipsis')
                # The name wider than its box is cut short within the box; the shorter one is not.
                self.assertTrue(browser.execute_script(LABEL_WORDS, gauges[long_name]['index'])['words'][0]['cut'])
                self.assertFalse(browser.execute_script(LABEL_WORDS, gauges['VK_Missing']['index'])['words'][0]['cut'])
                # The whole text on hover: the canvas under the label takes its title there.
                canvas = browser.find_element(By.CSS_SELECTOR, 'figure[data-window="0"] canvas')
                browser.execute_script('arguments[0].scrollIntoView({block: "start"})', canvas)
                for name in ('VK_Missing', long_name, 'VK_M362TempOlio'):
                    box = gauges[name]['box']
                    ActionChains(browser).move_to_element_with_offset(
                        canvas, int(box['x'] + box['width'] / 2 - canvas.rect['width'] / 2),
                        int(box['y'] + box['height'] / 2 - canvas.rect['height'] / 2)).perform()
                    title = canvas.get_attribute('title')
                    if gauges[name]['stopped']:
                        self.assertEqual(title, f"{name} stopped {gauges[name]['stopped']}")
                    else:
                        self.assertFalse(title)
            finally:
                browser.quit()
                status, errors = panel.stop()
            self.assertEqual(status, 0, errors)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class ScenarioButtons(unittest.TestCase):
    def test_play_pause_and_restart(self):
        folder = tempfile.mkdtemp(prefix='gauge_panel_page_')
        try:
            scenario = os.path.join(folder, 'warm.txt')
            with open(scenario, 'w') as out:
                out.write('0 561=491.4\n30 561=743.4\n')  # oil from 0 to 140 degrees in 30 s
            panel = Panel(ARGS.tool, ARGS.modules, ARGS.panel, ['--scenario', scenario])
            browser = chromium()
            try:
                browser.get(panel.url)
                wait = WebDriverWait(browser, 20)
                wait.until(lambda b: b.execute_script('return window.panelPage && panelPage.frame') > 3)
                self.assertEqual(browser.find_element(By.ID, 'scenario-name').text, 'warm.txt, 30.0 s')
                time_line = browser.find_element(By.ID, 'scenario-time')
                wait.until(lambda b: time_line.text.startswith('playing at'))
                oil = lambda: browser.execute_script(BOX_PIXELS, 'VK_M362TempOlio', 0)  # noqa: E731
                browser.find_element(By.ID, 'scenario-pause').click()
                wait.until(lambda b: time_line.text.startswith('paused at'))
                time.sleep(0.3)
                held = oil()
                time.sleep(0.7)
                self.assertEqual(oil(), held)
                browser.find_element(By.ID, 'scenario-restart').click()
                wait.until(lambda b: time_line.text.startswith('playing at 0.'))
                browser.find_element(By.ID, 'scenario-pause').click()
                browser.find_element(By.ID, 'scenario-play').click()
                wait.until(lambda b: time_line.text.startswith('playing at'))
                wait.until(lambda b: oil() != held)  # the needle rises again
            finally:
                browser.quit()
                status, errors = panel.stop()
            self.assertEqual(status, 0, errors)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

# What the page says over each fixture gauge once the panel has stopped it.
STOP_REASONS = {
    'calls_unoffered_service': 'the host service at byte 0 of the PANELS table, which this host does not offer',
    'calls_unoffered_service_on_value': 'the host service at byte 200 of the PANELS table',
    'crashes_at_draw': 'at PANEL_SERVICE_PRE_DRAW: gauge service handler crashed: access violation',
    'hangs_in_value': 'value callback did not return within the time limit',
    'breaks_calling_convention': 'removed 0 bytes from the stack; it was given 4 bytes of arguments',
}
STOPPED_BORDER = [200, 48, 40, 255]


class StoppedGauges(unittest.TestCase):
    """Fixture gauges that the panel stops, each at its own fault, beside a
    real gauge that runs on (tests/panel/fixtures)."""

    def test_each_is_boxed_and_labelled_with_what_happened_while_the_rest_run(self):
        panel = Panel(ARGS.tool, ARGS.fixture_modules, ARGS.fixture_panel)
        browser = chromium()
        try:
            browser.get(panel.url)
            wait = WebDriverWait(browser, 60)
            wait.until(lambda b: b.execute_script('return window.panelPage && panelPage.frame') > 6)
            gauges = browser.execute_script('return panelPage.layout.windows[0].gauges')
            fixtures = [g for g in gauges if g['gauge'] in STOP_REASONS]
            self.assertGreaterEqual(len(fixtures), 2, gauges)
            label_text = 'return document.querySelector(`.stopped[data-gauge="${arguments[0]}"]`).innerText'
            # One stops only when variable 9901, which it looks up, is set.
            on_request = [g for g in fixtures if g['gauge'] == 'calls_unoffered_service_on_value']
            for gauge in fixtures:
                if gauge not in on_request:
                    wait.until(lambda b: b.execute_script(label_text, gauge['index']) != '')
            for gauge in on_request:
                self.assertEqual(browser.execute_script(label_text, gauge['index']), '')
            self.set_variable(browser, '9901', '1')
            for gauge in on_request:
                wait.until(lambda b: b.execute_script(label_text, gauge['index']) != '')

            problems = browser.find_element(By.ID, 'problems')
            self.assertTrue(problems.is_displayed())
            for gauge in fixtures:
                with self.subTest(gauge=gauge['gauge']):
                    label = browser.execute_script(label_text, gauge['index'])
                    self.assertIn(f"{gauge['gauge']} stopped", label)
                    self.assertIn(STOP_REASONS[gauge['gauge']], label)
                    self.assertEqual(sum(f"gauge '{gauge['gauge']}' stopped" in line
                                         for line in problems.text.splitlines()), 1, problems.text)
                    wait.until(lambda b: b.execute_script(BOX_PIXELS, gauge['gauge'], 0)[:4] == STOPPED_BORDER)

            # The real gauge still follows its variable.
            before = browser.execute_script(BOX_PIXELS, 'VK_M362TempOlio', 0)
            self.set_variable(browser, '561', '671.4')
            wait.until(lambda b: b.execute_script(BOX_PIXELS, 'VK_M362TempOlio', 0) != before)
        finally:
            browser.quit()
            status, errors = panel.stop()
        self.assertEqual(status, 0, errors)
        for gauge in fixtures:
            self.assertIn(f"gauge '{gauge['gauge']}' stopped", errors)

    @staticmethod
    def set_variable(browser, token, text):
        box = browser.find_element(By.CSS_SELECTOR, f'tr[data-token="{token}"] input[type=text]')
        box.click()
        box.send_keys(Keys.CONTROL, 'a')
        box.send_keys(text, Keys.ENTER)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--tool', required=True, help='gauge-panel')
    parser.add_argument('--modules', required=True, help='the folder of the modules')
    parser.add_argument('--panel', required=True, help='the default panel file')
    parser.add_argument('--fixture-modules', required=True, help='the fixture modules beside the real ones')
    parser.add_argument('--fixture-panel', required=True, help='a panel file that places fixtures the panel stops')
    parser.add_argument('--screenshot', help='where to save the screenshot of the page')
    parser.add_argument('--night-screenshot', help='where to save the first window by night, panel lights on')
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
