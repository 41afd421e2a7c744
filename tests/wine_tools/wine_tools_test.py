#!/usr/bin/env python3
"""The Windows builds of gauge-panel and gauge-preview, run under Wine through
tools/gauge-panel-wine and tools/gauge-preview-wine on the .gau modules in
dist/, against the Linux builds on the .so twins of the same gauges: the same
readings give the same pixels, the panel starts, serves and stops as the Linux
one does, and each program sends the other build's modules to the other
program."""

import argparse
import concurrent.futures
import glob
import http.client
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'panel'))
import panel_run  # noqa: E402  (gauge-panel started for the tests, shared with tests/panel)

ARGS = None


def decode_png(data):
    """(width, height, RGBA bytes) of an 8-bit RGB or RGBA PNG, by a decoder of
    this test's own, so that neither program's decoder judges its encoder."""
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('not a PNG')
    at, idat, header = 8, b'', None
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if zlib.crc32(kind + body) != struct.unpack('>I', data[at + 8 + length:at + 12 + length])[0]:
            raise ValueError(f'bad CRC in {kind!r}')
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            idat += body
        elif kind == b'IEND':
            break
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError(f'unexpected PNG format {header}')
    channels = 4 if colour == 6 else 3
    stride = width * channels
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
            elif kind != 0:
                raise ValueError(f'filter {kind}')
        rows.append(bytes(line))
        previous = line
    pixels = b''.join(rows)
    if channels == 3:
        pixels = b''.join(pixels[i:i + 3] + b'\xff' for i in range(0, len(pixels), 3))
    return width, height, pixels


def first_difference(a, b):
    """Where two decoded pictures first differ, in words."""
    (wa, ha, pa), (wb, hb, pb) = a, b
    if (wa, ha) != (wb, hb):
        return f'sizes {wa}x{ha} and {wb}x{hb}'
    for i in range(0, len(pa), 4):
        if pa[i:i + 4] != pb[i:i + 4]:
            count = sum(pa[j:j + 4] != pb[j:j + 4] for j in range(0, len(pa), 4))
            return (f'{count} pixels differ, the first at {(i // 4) % wa},{(i // 4) // wa}: '
                    f'{tuple(pa[i:i + 4])} and {tuple(pb[i:i + 4])}')
    return None


def readings():
    """(module, caption, options) of every line of the preview's table of readings."""
    rows = []
    with open(ARGS.readings, encoding='utf-8') as table:
        for line in table:
            line = line.strip()
            if line and not line.startswith('#'):
                module, caption, options = (field.strip() for field in line.split('|'))
                rows.append((module, caption, options.split()))
    return rows


def wine_environment():
    """One Wine prefix in the build tree for both wrappers."""
    environment = dict(os.environ)
    environment['GAUGE_PANEL_WINEPREFIX'] = ARGS.wine_prefix
    environment['GAUGE_PREVIEW_WINEPREFIX'] = ARGS.wine_prefix
    return environment


def run(command, timeout=180, **settings):
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=wine_environment(),
                          **settings)


class Panel(panel_run.Panel):
    """A panel program running until stop(), its page address in `url`, with
    the requests these tests make of it."""

    def get(self, path):
        with urllib.request.urlopen(self.url + path, timeout=30) as answer:
            return answer.read(), answer.headers

    def post(self, path, **fields):
        data = urllib.parse.urlencode(fields).encode()
        with urllib.request.urlopen(urllib.request.Request(self.url + path, data=data), timeout=30) as answer:
            return json.loads(answer.read())

    def frame_after(self, frame, window=0):
        """The window's picture of a frame later than `frame`, decoded."""
        for _ in range(600):
            body, headers = self.get(f'api/frame.png?window={window}')
            if int(headers['X-Frame-Number']) > frame:
                return decode_png(body)
            time.sleep(0.05)
        raise AssertionError(f'no frame after {frame}')


# gau-check's fixtures whose DLL entry point ends, hangs or faults the
# process that loads them, and what the Windows programs say of each. Wine's
# loader itself refuses a module whose entry point faults or overflows the
# stack, which the programs survive as well.
IN_ITS_OWN = ', so it is not loaded into this one'
HOSTILE_ENTRY_POINTS = {
    'entry_point_ends_process': 'loading it ended a process of its own with exit code 7 (ExitProcess or '
                                'TerminateProcess from an entry point or TLS callback)' + IN_ITS_OWN,
    'entry_point_terminates_process': 'loading it ended a process of its own with exit code 9 (ExitProcess or '
                                      'TerminateProcess from an entry point or TLS callback)' + IN_ITS_OWN,
    'entry_point_never_returns': 'loading it did not return within 5 s in a process of its own (an entry point '
                                 'or TLS callback that does not return?)' + IN_ITS_OWN,
    'entry_point_waits_on_itself': 'loading it did not return within 5 s in a process of its own (an entry point '
                                   'or TLS callback that does not return?)' + IN_ITS_OWN,
    'entry_point_faults': 'cannot load: the loader refused it (error 998: its entry point crashed)',
    'entry_point_overflows_stack': 'cannot load: the loader refused it (error 1001: its entry point overflowed '
                                   'the stack)',
}

# gau-check's fixtures whose loading starts a thread that runs on in the
# module's code for ever (on Linux, the same sources built as shared objects
# with a constructor), and what each build's programs say of each: the
# reason it is refused, or None for a sound gauge, which is drawn. None of
# them may leave the thread running in code unloaded under it.
KEPT_FOR_ITS_THREAD = '; kept loaded: its loading started 1 thread that still runs'
THREAD_MODULES = {
    'windows': {
        'entry_point_refuses_leaving_thread': 'cannot load: the loader refused it (error 1114: its entry point '
                                              'refused to load)',
        'entry_point_leaves_thread_no_gauge': 'not a gauge module: its Linkage leads to no usable gauge header' +
                                              KEPT_FOR_ITS_THREAD,
        'entry_point_leaves_thread': None,
    },
    'linux': {
        'entry_point_leaves_thread_no_gauge': 'not a gauge module: its Linkage leads to no usable gauge header' +
                                              KEPT_FOR_ITS_THREAD,
        'entry_point_leaves_thread': None,
    },
}


def thread_builds():
    """(build, panel, preview, folder of its thread modules, module suffix) of each build."""
    return [('windows', ARGS.panel_wine, ARGS.preview_wine, ARGS.hostile_modules, '.gau'),
            ('linux', ARGS.linux_panel, ARGS.linux_preview, ARGS.linux_hostile_modules, '.so')]


def wine_panel(modules=None):
    return Panel(ARGS.panel_wine, modules, env=wine_environment())


def linux_panel(modules=None):
    return Panel(ARGS.linux_panel, modules, env=wine_environment())


class WinePanel(unittest.TestCase):
    def test_serves_every_gauge_of_dist_and_both_signals_stop_it_cleanly(self):
        gauges = sorted(name[:-4] for name in os.listdir(ARGS.dist) if name.endswith('.gau'))
        self.assertEqual(gauges, sorted(name[:-3] for name in os.listdir(ARGS.linux_modules) if name.endswith('.so')))
        for stop_signal in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=stop_signal.name):
                panel = wine_panel()  # no MODULE_DIR: the modules beside the program
                try:
                    layout = json.loads(panel.get('api/panel')[0])
                    placed = sorted(g['gauge'] for w in layout['windows'] for g in w['gauges'])
                    self.assertEqual(placed, gauges)
                    self.assertEqual(layout.get('problems', []), [])
                    panel.frame_after(0)
                    # The wrapper passes SIGTERM on as a Ctrl-C: the program
                    # kills and unloads every gauge and returns 0, where Wine
                    # would end it at once.
                    status, errors = panel.stop(stop_signal)
                finally:
                    panel.kill()
                self.assertEqual(status, 0, errors)
                self.assertEqual(errors, '')

    def test_a_panel_that_answered_posts_and_read_its_file_again_stops_on_both_signals(self):
        # The watch of the panel's files, given anew by the thread that follows
        # them after a reading, cancels the requests the starting thread made;
        # a request left running kept that thread, and the stop that waits for
        # it, waiting for ever.
        layout = '[Window00]\nsize_mm={0},{0}\ngauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0, 100, 100\n'
        posts = (('api/arrange', {'gauge': 0, 'x': 10, 'y': 10, 'width': 90, 'height': 90}),
                 ('api/click', {'window': 0, 'x': 20, 'y': 20}),
                 ('api/light', {'light': 'night'}))
        for build, program, modules in (('windows', ARGS.panel_wine, ARGS.dist),
                                        ('linux', ARGS.linux_panel, ARGS.linux_modules)):
            for stop_signal in (signal.SIGTERM, signal.SIGINT):
                with self.subTest(build=build, signal=stop_signal.name):
                    folder = tempfile.mkdtemp(prefix='gauge_wine_stop_')
                    cfg = os.path.join(folder, 'panel.cfg')
                    with open(cfg, 'w') as out:
                        out.write(layout.format(200))
                    panel = Panel(program, folder, extra=['--gauges', modules], env=wine_environment())
                    try:
                        for path, fields in posts:
                            panel.post(path, **fields)
                        # Written anew until the panel has read it again (the
                        # address is printed before the files are followed).
                        generation, size = 0, 200
                        for _ in range(60):
                            size += 10
                            with open(cfg, 'w') as out:
                                out.write(layout.format(size))
                            for _ in range(10):
                                generation = json.loads(panel.get('api/state')[0])['generation']
                                if generation > 0:
                                    break
                                time.sleep(0.1)
                            if generation > 0:
                                break
                        self.assertGreater(generation, 0, 'the panel file was not read again')
                        status, errors = panel.stop(stop_signal, timeout=60)
                    finally:
                        panel.kill()
                        shutil.rmtree(folder, ignore_errors=True)
                    self.assertEqual(status, 0, errors)
                    self.assertIn(f'gauge-panel: {cfg} changed: the panel file read again', errors.splitlines())

    def test_in_the_release_layout_the_program_finds_the_gauges_folder_beside_its_own(self):
        # The release keeps the programs in tools\ and the modules in gauges\.
        release = tempfile.mkdtemp(prefix='gauge_panel_release_layout_')
        try:
            os.makedirs(os.path.join(release, 'tools'))
            shutil.copytree(ARGS.dist, os.path.join(release, 'gauges'),
                            ignore=lambda folder, names: [n for n in names if not n.endswith('.gau')])
            program = os.path.join(release, 'tools', 'gauge-panel.exe')
            shutil.copy(os.path.join(ARGS.dist, 'gauge-panel.exe'), program)
            result = subprocess.run([ARGS.panel_wine, '--check'], capture_output=True, text=True, timeout=300,
                                    env=dict(wine_environment(), GAUGE_PANEL_EXE=program))
            gauges = len([n for n in os.listdir(ARGS.dist) if n.endswith('.gau')])
            self.assertEqual((result.returncode, result.stderr), (0, ''))
            self.assertEqual(result.stdout.splitlines()[-1], f'1 window, 0 surfaces, {gauges} gauges: no problems')
        finally:
            shutil.rmtree(release, ignore_errors=True)

    def test_draws_the_frames_the_linux_panel_draws(self):
        # Every variable at the last value the contact sheet's readings give
        # it where the gauge shows it at once (a reading that needs --updates
        # is a gauge still moving frame after frame, which two panels would
        # catch at different frames), then a click in the middle of every
        # click zone on the panel.
        settings = {}
        for _, _, options in readings():
            if '--updates' in options:
                continue
            for flag, argument in zip(options[::2], options[1::2]):
                if flag == '--set':
                    token, value = argument.split('=')
                    settings[token] = value
        pictures, answers = [], []
        for start, modules in ((wine_panel, ARGS.dist), (linux_panel, ARGS.linux_modules)):
            panel = start(modules)
            try:
                layout = json.loads(panel.get('api/panel')[0])
                clicks = [(z['box']['x'] + z['box']['width'] // 2, z['box']['y'] + z['box']['height'] // 2)
                          for w in layout['windows'] for g in w['gauges'] for z in g['zones']]
                before = panel.frame_after(0)
                frame = 0
                for token, value in settings.items():
                    frame = max(frame, panel.post('api/variable', token=token, value=value)['frame'])
                answer = [{k: a[k] for k in ('gauge', 'face', 'zone', 'result')}
                          for a in (panel.post('api/click', window=0, x=x, y=y) for x, y in clicks)]
                frame = max(frame, json.loads(panel.get('api/state')[0])['frame'])
                # The frame after the last setting shows it; the one after that
                # is drawn on top of it.
                after = panel.frame_after(frame + 1)
                self.assertIsNotNone(first_difference(before, after), 'the settings changed nothing')
                pictures.append(after)
                answers.append(answer)
                status, errors = panel.stop(signal.SIGINT)
            finally:
                panel.kill()
            self.assertEqual(status, 0, errors)
        self.assertEqual(answers[0], answers[1])
        self.assertIsNotNone(answers[0][0]['zone'], answers[0])
        self.assertIsNone(first_difference(*pictures), 'the Windows and the Linux panel')

    def test_records_the_gif_the_linux_panel_records(self):
        folder = tempfile.mkdtemp(prefix='gauge_wine_record_')
        try:
            scenario = os.path.join(folder, 'warm.txt')
            with open(scenario, 'w') as out:
                out.write('0 561=491.4 328=0 351=0\n2 561=743.4 328=16384 351=700 425=6000\n')
            # Into a folder the Windows program is given by a path that does not exist yet.
            os.mkdir(os.path.join(folder, 'out'))
            recorded = {}
            for light in ('day', 'night-lit'):
                common = ['--seconds', '2', '--rate', '10', '--scenario', scenario, '--light', light]
                windows_gif = os.path.join(folder, 'out', f'windows-{light}.gif')
                linux_gif = os.path.join(folder, f'linux-{light}.gif')
                result = run([ARGS.panel_wine, '--record', windows_gif, *common, ARGS.dist])
                self.assertEqual((result.returncode, result.stderr), (0, ''))
                result = run([ARGS.linux_panel, '--record', linux_gif, *common, ARGS.linux_modules])
                self.assertEqual((result.returncode, result.stderr), (0, ''))
                with open(windows_gif, 'rb') as w, open(linux_gif, 'rb') as l:
                    windows, linux = w.read(), l.read()
                self.assertEqual(windows[:6], b'GIF89a')
                self.assertEqual(windows.count(b'\x21\xf9\x04'), 20)  # a frame a tenth of a second
                # One encoder of our own on both: the same frames give the same bytes.
                self.assertTrue(windows == linux, f'{light}: GIFs of {len(windows)} and {len(linux)} bytes differ')
                recorded[light] = windows
            self.assertNotEqual(recorded['day'], recorded['night-lit'])
            # No partial file left.
            self.assertEqual(sorted(os.listdir(os.path.join(folder, 'out'))),
                             ['windows-day.gif', 'windows-night-lit.gif'])
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_a_recording_stops_on_both_signals_and_leaves_no_file(self):
        folder = tempfile.mkdtemp(prefix='gauge_wine_stop_')
        try:
            out = os.path.join(folder, 'long.gif')
            for stop_signal in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(signal=stop_signal.name):
                    process = subprocess.Popen([ARGS.panel_wine, '--record', out, '--seconds', '3600', '--rate', '200',
                                                ARGS.dist], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                               env=wine_environment())
                    try:
                        # Stopped while it writes: its temporary file is there.
                        deadline = time.monotonic() + 120
                        while (not any(name.startswith('.long.gif.') for name in os.listdir(folder))
                               and process.poll() is None and time.monotonic() < deadline):
                            time.sleep(0.01)
                        process.send_signal(stop_signal)
                        stdout, stderr = process.communicate(timeout=120)
                    finally:
                        if process.poll() is None:
                            process.kill()
                            process.wait()
                    self.assertEqual((process.returncode, stdout), (1, ''), stderr)
                    self.assertEqual(stderr, f'gauge-panel: stopped before the recording was whole: {out} is not '
                                             'written\n')
                    self.assertEqual(os.listdir(folder), [])
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_output_files_that_are_no_regular_file_are_refused_and_kept(self):
        folder = tempfile.mkdtemp(prefix='gauge_wine_targets_')
        try:
            target = os.path.join(folder, 'taken')
            os.mkdir(target)
            oil = os.path.join(ARGS.dist, 'VK_M362TempOlio.gau')
            for program, command in [('gauge-panel', [ARGS.panel_wine, '--record', target, '--seconds', '1', ARGS.dist]),
                                     ('gauge-preview', [ARGS.preview_wine, oil, '-o', target])]:
                with self.subTest(program):
                    result = run(command)
                    self.assertEqual(result.returncode, 2, result.stderr)
                    lines = result.stderr.splitlines()
                    self.assertEqual(len(lines), 1, result.stderr)
                    self.assertTrue(lines[0].startswith(f'{program}: '), lines[0])
                    self.assertIn('a folder, not a regular file', lines[0])
            self.assertEqual(os.listdir(folder), ['taken'])
            self.assertEqual(os.listdir(target), [])
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_backgrounds_outside_the_panel_folder_are_refused_as_the_linux_panel_does(self):
        """Each form of a name that reaches outside the panel's folder, each naming
        a bitmap that is there (Wine's drive Z: is the root of the file system)."""
        folder = tempfile.mkdtemp(prefix='gauge_wine_paths_')
        try:
            bitmaps = os.path.join(ARGS.linux_modules, 'VK_M362TempOlio.bitmaps')
            secret = os.path.join(folder, 'secret.bmp')
            shutil.copy(os.path.join(bitmaps, sorted(os.listdir(bitmaps))[0]), secret)
            os.mkdir(os.path.join(folder, 'panel'))
            windows_secret = secret.replace('/', '\\')
            names = {
                'Z:secret.bmp': 'outside',  # drive-relative: the program runs in `folder`
                'Z:' + windows_secret: 'outside',
                windows_secret: 'outside',  # rooted, on the current drive
                secret: 'outside',
                '\\\\localhost\\share\\secret.bmp': 'outside',
                '\\\\?\\Z:' + windows_secret: 'outside',
                '\\\\.\\Z:' + windows_secret: 'outside',
                '..\\secret.bmp': 'outside',
                'NUL': 'device',
                'com1.bmp': 'device',
            }
            text = ''.join(f'[Window{i + 10}]\nfile={name}\nsize_mm=40,20\n' for i, name in enumerate(names))
            panel_file = os.path.join(folder, 'panel', 'panel.cfg')
            with open(panel_file, 'w') as out:
                out.write(text + '[Window99]\nsize_mm=40,20\ngauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0\n')
            for program, modules in ((ARGS.panel_wine, ARGS.dist), (ARGS.linux_panel, ARGS.linux_modules)):
                with self.subTest(program=os.path.basename(program)):
                    result = run([program, '--check', '--panel', panel_file, modules], cwd=folder)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    for name, kind in names.items():
                        said = (f'file={name}: cannot use the window\'s background: names ' +
                                ('a file outside the panel\'s folder' if kind == 'outside' else 'a device of Windows'))
                        self.assertTrue(any(said in line for line in result.stdout.splitlines()),
                                        f'{said!r} not in {result.stdout}')
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_the_memory_budget_leaves_out_what_the_linux_panel_leaves_out(self):
        # (panel file, budget, lines left out): gauges first, the largest first; a window
        # past the budget alone; 2,000 small windows, each gauge's face counted.
        big = ['[Window00]', 'size_mm=2000,2000']
        big += [f'gauge{i:02d}=VK_M362TempOlio!VK_M362TempOlio, 0, 0, 2000, 2000' for i in range(4)]
        big += ['[Window01]', 'size_mm=3000,3000', 'gauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0']
        many = []
        for w in range(2000):
            many += [f'[Window{w:02d}]', 'size_mm=16,16', 'gauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0, 16, 16']
        folder = tempfile.mkdtemp(prefix='gauge_wine_memory_')
        try:
            for lines, budget, count in ((big, 256, 3), (many, 128, 1981)):
                panel_file = os.path.join(folder, 'panel.cfg')
                with open(panel_file, 'w') as out:
                    out.write('\n'.join(lines) + '\n')
                said = []
                for program, modules in ((ARGS.panel_wine, ARGS.dist), (ARGS.linux_panel, ARGS.linux_modules)):
                    result = run([program, '--check', '--memory', str(budget), '--panel', panel_file, modules])
                    self.assertEqual(result.returncode, 1, result.stderr)
                    said.append([line.split(': ', 1)[1] for line in result.stdout.splitlines() if 'memory budget' in line])
                self.assertEqual(said[0], said[1])
                self.assertEqual(len(said[0]), count, said[0][:3])
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_a_panel_file_or_aircraft_cfg_past_16_mb_is_not_read_as_on_linux(self):
        # Sparse files of 2 GB: refused by their size, before they are read.
        folder = tempfile.mkdtemp(prefix='gauge_wine_too_large_')
        try:
            panel_folder = os.path.join(folder, 'panel')
            os.makedirs(panel_folder)
            for name in ('panel.cfg', 'aircraft.cfg'):
                with open(os.path.join(panel_folder if name == 'panel.cfg' else folder, name), 'w') as out:
                    out.write('[fltsim.0]\n' if name == 'aircraft.cfg' else '[Window00]\nsize_mm=10,10\n')
                    out.truncate(2 << 30)
            for program, modules in ((ARGS.panel_wine, ARGS.dist), (ARGS.linux_panel, ARGS.linux_modules)):
                with self.subTest(program=os.path.basename(program)):
                    result = run([program, '--check', '--gauges', modules, panel_folder])
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(result.stdout.splitlines()[0], os.path.join(panel_folder, 'panel.cfg') +
                                     ': is 2048 MB, larger than a panel file may be (at most 16 MB); it is not read')
                    result = run([program, '--check', '--gauges', modules, folder])
                    self.assertEqual((result.returncode, result.stdout), (2, ''), result.stderr)
                    self.assertEqual(result.stderr, 'gauge-panel: ' + os.path.join(folder, 'aircraft.cfg') +
                                     ': is 2048 MB, larger than an aircraft.cfg may be (at most 16 MB); it is not '
                                     'read\n')
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_what_is_asked_past_the_memory_budget_while_it_runs_is_refused_as_on_linux(self):
        # (A panel file read again past the budget is left out of as at the start, which
        # the test above compares; the Linux suite reads one again.)
        seen = []
        for program, modules in ((ARGS.panel_wine, ARGS.dist), (ARGS.linux_panel, ARGS.linux_modules)):
            folder = tempfile.mkdtemp(prefix='gauge_wine_memory_')
            try:
                answers, layout, _ = panel_run.arranged_past_the_memory_budget(program, modules, folder,
                                                                              env=wine_environment(),
                                                                              read_again=False)
            finally:
                shutil.rmtree(folder, ignore_errors=True)
            seen.append(([(status, body if status != 200 else '') for status, body in answers],
                         [(w['width'], w['height'], len(w['gauges'])) for w in layout['windows']]))
        self.assertEqual(seen[0], seen[1])
        for (what, _, _, status, start), (got_status, body) in zip(panel_run.MEMORY_REQUESTS, seen[0][0]):
            with self.subTest(what):
                self.assertEqual(got_status, status, body)
                if status != 200:
                    self.assertTrue(body.startswith(start) and panel_run.PAST_THE_BUDGET in body, body)

    def test_a_module_whose_loading_ends_or_hangs_the_program_is_a_box_with_the_reason(self):
        """Each module is loaded in a process of its own first; the panel runs on
        with the rest. A module placed twice is refused twice, for one reason."""
        folder = tempfile.mkdtemp(prefix='gauge_wine_entry_points_')
        try:
            for name in HOSTILE_ENTRY_POINTS:
                shutil.copy(os.path.join(ARGS.hostile_modules, name + '.gau'), folder)
            shutil.copy(os.path.join(ARGS.dist, 'VK_M362TempOlio.gau'), folder)
            placed = list(HOSTILE_ENTRY_POINTS) + ['entry_point_ends_process', 'VK_M362TempOlio']
            panel_file = os.path.join(folder, 'panel.cfg')
            with open(panel_file, 'w') as out:
                out.write('[Window00]\nsize_mm=100,100\n' +
                          ''.join(f'gauge{i:02d}={name}!{name}, {i}, 0\n' for i, name in enumerate(placed)))
            result = run([ARGS.panel_wine, '--check', '--panel', panel_file, folder])
            self.assertEqual(result.returncode, 1, result.stderr)
            expected = []
            for i, name in enumerate(placed[:-1]):
                module = os.path.join(folder, name + '.gau')
                expected.append(f"{panel_file}:{i + 3}: gauge{i:02d}: module '{name}' fails to load: {module}: "
                                f'{HOSTILE_ENTRY_POINTS[name]}')
            expected.append(f'1 window, 0 surfaces, {len(placed)} gauges: {len(placed) - 1} problems')
            self.assertEqual(result.stdout.splitlines(), expected)
            # Served, the same reasons on its standard error and the page, and it draws.
            panel = Panel(ARGS.panel_wine, folder, panel_file=panel_file, env=wine_environment())
            try:
                problems = json.dumps(json.loads(panel.get('api/panel')[0])['problems'])
                for reason in HOSTILE_ENTRY_POINTS.values():
                    self.assertIn(reason, problems)
                panel.frame_after(0)
            finally:
                status, errors = panel.stop(signal.SIGINT)
                panel.kill()
            self.assertEqual(status, 0, errors)
            for line in expected[:-1]:
                self.assertIn('gauge-panel: ' + line, errors.splitlines())
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_slow_and_stalled_clients_do_not_keep_the_page_from_its_answers(self):
        panel = wine_panel(ARGS.dist)
        try:
            # As on Linux: every request answered, however soon (make bench).
            # The first waits while the server takes in the 300 connections
            # opened at once, each evicting another and starting a thread,
            # which Wine does slowly on a loaded machine (some 7 s seen):
            # the deadline is for a request refused or never answered.
            times = panel_run.answer_times_among_hostile_clients(panel.url, deadline=30)
        finally:
            panel.stop(signal.SIGINT)
            panel.kill()
        unanswered = [i for i, seconds in enumerate(times) if seconds is None]
        self.assertEqual(unanswered, [], f'requests of {len(times)} without the state, 200, within 30 s')

    def test_refuses_other_sites_as_the_linux_panel_does(self):
        def ask(panel, host, origin, value):
            port = int(re.search(r':(\d+)/$', panel.url).group(1))
            connection = http.client.HTTPConnection('127.0.0.1', port, timeout=30)
            try:
                body = f'token=561&value={value}'.encode()
                connection.putrequest('POST', '/api/variable', skip_host=True, skip_accept_encoding=True)
                connection.putheader('Host', host.replace('PORT', str(port)))
                if origin:
                    connection.putheader('Origin', origin.replace('PORT', str(port)))
                connection.putheader('Content-Type', 'application/x-www-form-urlencoded')
                connection.putheader('Content-Length', str(len(body)))
                connection.endheaders(body)
                answer = connection.getresponse()
                return answer.status, re.sub(r':\d+', ':PORT', answer.read().decode())
            finally:
                connection.close()

        cases = [
            ('a foreign Host', 'panel.example:PORT', None),
            ('a cross-site form', '127.0.0.1:PORT', 'http://attacker.example'),
            ('a rebinding page', 'attacker.example:PORT', 'http://attacker.example:PORT'),
            ('its own page', '127.0.0.1:PORT', 'http://127.0.0.1:PORT'),
        ]
        answers = []
        for start, modules in ((wine_panel, ARGS.dist), (linux_panel, ARGS.linux_modules)):
            panel = start(modules)
            try:
                # The refused requests would set 999; its own page sets 700.
                answers.append([ask(panel, host, origin, 700 if what == 'its own page' else 999)
                                for what, host, origin in cases])
                state = json.loads(panel.get('api/state')[0])
            finally:
                panel.stop(signal.SIGINT)
                panel.kill()
            self.assertEqual(state['variables']['561'], 700, 'only its own page set it')
        self.assertEqual(answers[0], answers[1])
        for (what, _, _), (status, body) in zip(cases, answers[0]):
            if what == 'its own page':
                self.assertEqual(status, 200, body)
            else:
                self.assertEqual((status, body.count('\n')), (403, 1), (what, body))

    def test_a_request_that_stalls_or_has_no_length_is_refused_as_on_linux(self):
        def whole_exchange(port, text):
            """All the panel sends on a connection that sends `text` and waits."""
            with socket.create_connection(('127.0.0.1', port), timeout=30) as connection:
                connection.sendall(text.encode())
                got = b''
                while piece := connection.recv(65536):
                    got += piece
                return got

        form = 'Content-Type: application/x-www-form-urlencoded\r\n'
        # Each body carries a request that would set 999, were its bytes read as a request of their own.
        inner = f'POST /api/variable HTTP/1.1\r\nHost: HOST\r\n{form}Content-Length: 19\r\n\r\ntoken=561&value=999'
        cases = {
            'nothing sent': '',
            'a header cut short': 'GET /api/state HTTP/1.1\r\nHost: HOST\r\n',
            'a body cut short': f'POST /api/variable HTTP/1.1\r\nHost: HOST\r\n{form}Content-Length: 19\r\n\r\n'
                                'token=561',
            'a body in chunks': f'POST /api/variable HTTP/1.1\r\nHost: HOST\r\n{form}Transfer-Encoding: chunked\r\n\r\n'
                                f'{len(inner):x}\r\n{inner}\r\n0\r\n\r\n',
            'a body in another coding': f'POST /api/variable HTTP/1.1\r\nHost: HOST\r\n{form}'
                                        f'Transfer-Encoding: gzip\r\n\r\n{inner}',
        }
        expected = {
            'nothing sent': None,
            'a header cut short': (408, 'the request did not come in time'),
            'a body cut short': (408, "the request's body did not come in time"),
            'a body in chunks': (411, "a body in Transfer-Encoding 'chunked' is not taken; send it with a "
                                      'Content-Length'),
            'a body in another coding': (411, "a body in Transfer-Encoding 'gzip' is not taken; send it with a "
                                              'Content-Length'),
        }
        answers = []
        for start, modules in ((wine_panel, ARGS.dist), (linux_panel, ARGS.linux_modules)):
            panel = start(modules)
            try:
                port = int(re.search(r':(\d+)/$', panel.url).group(1))
                # All at once, each on a connection of its own: the stalled ones wait out the same 5 s.
                with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
                    sent = {what: pool.submit(whole_exchange, port, text.replace('HOST', f'127.0.0.1:{port}'))
                            for what, text in cases.items()}
                    got = {what: future.result() for what, future in sent.items()}
                state = json.loads(panel.get('api/state')[0])
            finally:
                panel.stop(signal.SIGINT)
                panel.kill()
            self.assertNotEqual(state['variables'].get('561'), 999, 'a body was read as a request')
            answers.append(got)
            for what, raw in got.items():
                if expected[what] is None:
                    self.assertEqual(raw, b'', what)
                    continue
                head, _, body = raw.decode('latin-1').partition('\r\n\r\n')
                status = int(head.split(' ')[1]) if head.startswith('HTTP/1.1 ') else None
                self.assertEqual((status, body), (expected[what][0], expected[what][1] + '\n'), (what, raw))
                self.assertIn('\r\nConnection: close', head, what)
        self.assertEqual(answers[0], answers[1])

    def test_each_panel_sends_the_other_builds_modules_to_the_other_program(self):
        cases = [
            ([ARGS.panel_wine, ARGS.linux_modules], 'Linux modules (.so): run them with the Linux gauge-panel'),
            ([ARGS.linux_panel, ARGS.dist], 'Windows modules (.gau): run them with gauge-panel.exe'),
        ]
        for command, message in cases:
            with self.subTest(program=command[0]):
                result = run(command)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, '')
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith('gauge-panel: '), lines[0])
                self.assertIn(message, lines[0])


class ThreadsOfRefusedModules(unittest.TestCase):
    maxDiff = None
    """A module whose loading started a thread is never unloaded under it, on
    both builds: the Windows programs do not load one that the loader refused
    in their process of its own first; one the host refuses is kept loaded,
    and so is a sound gauge when the panel stops. Each program runs on for
    more than a second after the refusal, long enough for the thread to
    fault in code that was unmapped (it wakes every millisecond)."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='gauge_threads_')

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def place(self, source, names, suffix):
        """The modules copied into a folder of the test's (with a Linux module's
        bitmaps), and a panel file placing each and the oil gauge beside them."""
        modules = os.path.join(self.folder, suffix.strip('.'))
        os.makedirs(modules)
        oil = (ARGS.dist if suffix == '.gau' else ARGS.linux_modules, 'VK_M362TempOlio')
        for folder, name in [(source, name) for name in names] + [oil]:
            shutil.copy(os.path.join(folder, name + suffix), modules)
            bitmaps = os.path.join(folder, name + '.bitmaps')
            if os.path.isdir(bitmaps):
                shutil.copytree(bitmaps, os.path.join(modules, name + '.bitmaps'))
        panel_file = os.path.join(modules, 'panel.cfg')
        with open(panel_file, 'w') as out:
            out.write('[Window00]\nsize_mm=400,100\n' + ''.join(
                f'gauge{i:02d}={name}!{name}, {100 * i}, 0, 100, 100\n'
                for i, name in enumerate(list(names) + ['VK_M362TempOlio'])))
        return modules, panel_file

    def test_the_panel_checks_and_serves_beside_them_and_stops_cleanly(self):
        for build, panel_program, _, source, suffix in thread_builds():
            with self.subTest(build=build):
                said = THREAD_MODULES[build]
                modules, panel_file = self.place(source, said, suffix)
                refused = {name: reason for name, reason in said.items() if reason is not None}
                expected = []
                for i, name in enumerate(said):
                    if said[name] is None:
                        continue
                    where = '' if said[name].startswith('not a gauge') else os.path.join(modules, name + suffix) + ': '
                    expected.append(f"{panel_file}:{i + 3}: gauge{i:02d}: module '{name}' fails to load: "
                                    f'{where}{said[name]}')
                result = run([panel_program, '--check', '--panel', panel_file, modules])
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stdout.splitlines(), expected + [
                    f'1 window, 0 surfaces, {len(said) + 1} gauges: {len(refused)} problem' +
                    ('s' if len(refused) > 1 else '')])

                panel = Panel(panel_program, modules, panel_file=panel_file, env=wine_environment())
                try:
                    problems = json.dumps(json.loads(panel.get('api/panel')[0])['problems'])
                    for reason in refused.values():
                        self.assertIn(json.dumps(reason)[1:-1], problems)
                    # Frames for a second and more: the threads run on all the while.
                    started = time.monotonic()
                    first = int(panel.get('api/frame.png?window=0')[1]['X-Frame-Number'])
                    while time.monotonic() - started < 1.5:
                        time.sleep(0.1)
                    panel.frame_after(first + 5)
                finally:
                    status, errors = panel.stop(signal.SIGINT)
                    panel.kill()
                # Stopped, it killed and released every gauge, the sound one whose thread runs included.
                self.assertEqual(status, 0, errors)
                for line in expected:
                    self.assertIn('gauge-panel: ' + line, errors.splitlines())
                self.assertNotIn('fault', errors.lower())

    def test_the_preview_says_why_in_one_line_or_draws(self):
        for build, _, preview, source, suffix in thread_builds():
            for name, reason in THREAD_MODULES[build].items():
                with self.subTest(build=build, module=name):
                    module = os.path.join(source, name + suffix)
                    out = os.path.join(self.folder, name + '.png')
                    result = run([preview, module, '-o', out])
                    if reason is None:
                        self.assertEqual((result.returncode, result.stderr), (0, ''))
                        with open(out, 'rb') as picture:
                            self.assertEqual(decode_png(picture.read())[:2], (64, 64))
                    else:
                        self.assertEqual((result.returncode, result.stdout), (2, ''), result.stderr)
                        self.assertEqual(result.stderr, f'gauge-preview: {module}: {reason}\n')
                        self.assertFalse(os.path.exists(out))


class WinePreview(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='gauge_wine_preview_')

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def test_every_reading_draws_the_pixels_of_the_linux_preview(self):
        rows = readings()
        self.assertEqual(sorted({module for module, _, _ in rows}),
                         sorted(name[:-4] for name in os.listdir(ARGS.dist) if name.endswith('.gau')))

        def draw(index, row):
            module, _, options = row
            windows = os.path.join(self.folder, f'{index}-windows.png')
            linux = os.path.join(self.folder, f'{index}-linux.png')
            results = (run([ARGS.preview_wine, os.path.join(ARGS.dist, module + '.gau'), *options, '-o', windows]),
                       run([ARGS.linux_preview, os.path.join(ARGS.linux_modules, module + '.so'), *options,
                            '-o', linux]))
            return results, windows, linux

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            drawn = list(pool.map(lambda pair: draw(*pair), enumerate(rows)))
        for (module, caption, _), ((windows_run, linux_run), windows, linux) in zip(rows, drawn):
            with self.subTest(module=module, reading=caption):
                self.assertEqual((windows_run.returncode, windows_run.stderr), (0, ''))
                self.assertEqual((linux_run.returncode, linux_run.stderr), (0, ''))
                with open(windows, 'rb') as w, open(linux, 'rb') as l:
                    difference = first_difference(decode_png(w.read()), decode_png(l.read()))
                self.assertIsNone(difference, f'{module} at {caption}')

    def test_at_night_every_module_draws_the_pixels_of_the_linux_preview(self):
        # A reading of each module, in each light of the night: what is
        # darkened and what is bright the same on both builds.
        rows = {}
        for module, caption, options in readings():
            rows.setdefault(module, (caption, options))
        cases = [(module, caption, options, light) for module, (caption, options) in sorted(rows.items())
                 for light in ('night', 'night-lit')]

        def draw(index, case):
            module, _, options, light = case
            windows = os.path.join(self.folder, f'{index}-windows.png')
            linux = os.path.join(self.folder, f'{index}-linux.png')
            options = [*options, '--light', light]
            results = (run([ARGS.preview_wine, os.path.join(ARGS.dist, module + '.gau'), *options, '-o', windows]),
                       run([ARGS.linux_preview, os.path.join(ARGS.linux_modules, module + '.so'), *options,
                            '-o', linux]))
            return results, windows, linux

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            drawn = list(pool.map(lambda pair: draw(*pair), enumerate(cases)))
        for (module, caption, _, light), ((windows_run, linux_run), windows, linux) in zip(cases, drawn):
            with self.subTest(module=module, reading=caption, light=light):
                self.assertEqual((windows_run.returncode, windows_run.stderr), (0, ''))
                self.assertEqual((linux_run.returncode, linux_run.stderr), (0, ''))
                with open(windows, 'rb') as w, open(linux, 'rb') as l:
                    difference = first_difference(decode_png(w.read()), decode_png(l.read()))
                self.assertIsNone(difference, f'{module} at {caption}, {light}')

    def test_bad_input_gives_one_line_and_exit_2(self):
        oil = os.path.join(ARGS.dist, 'VK_M362TempOlio.gau')
        out = os.path.join(self.folder, 'out.png')
        cases = [
            ('a Linux module', [ARGS.preview_wine, os.path.join(ARGS.linux_modules, 'VK_M362TempOlio.so'),
                                '-o', out], 'draw it with the Linux gauge-preview'),
            ('a Windows module to the Linux preview', [ARGS.linux_preview, oil, '-o', out],
             'draw it with gauge-preview.exe, on Linux tools/gauge-preview-wine'),
            ('the contact sheet', [ARGS.preview_wine, '--sheet', ARGS.readings, ARGS.dist, '-o', out],
             'the contact sheet is not in this build'),
            ('a missing module', [ARGS.preview_wine, os.path.join(self.folder, 'absent.gau'), '-o', out],
             'absent.gau'),
            ('an output in a missing folder', [ARGS.preview_wine, oil, '-o',
                                               os.path.join(self.folder, 'missing', 'out.png')], 'out.png'),
            ('a bad setting', [ARGS.preview_wine, oil, '--set', '561=warm', '-o', out],
             '561=warm: the value is not a number'),
        ]
        for what, command, message in cases:
            with self.subTest(what):
                result = run(command)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, '')
                lines = result.stderr.splitlines(keepends=True)
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith('gauge-preview: ') and lines[0].endswith('\n'), lines[0])
                self.assertNotIn('\r', lines[0])
                self.assertIn(message, lines[0])
        self.assertEqual(os.listdir(self.folder), [], 'nothing written, nothing left behind')

    def test_a_module_whose_loading_ends_or_hangs_the_program_is_one_line(self):
        out = os.path.join(self.folder, 'out.png')
        for name, reason in HOSTILE_ENTRY_POINTS.items():
            with self.subTest(name):
                module = os.path.join(ARGS.hostile_modules, name + '.gau')
                result = run([ARGS.preview_wine, module, '-o', out])
                self.assertEqual((result.returncode, result.stdout), (2, ''), result.stderr)
                self.assertEqual(result.stderr, f'gauge-preview: {module}: {reason}\n')
        self.assertEqual(os.listdir(self.folder), [])

    def test_a_picture_replaces_an_earlier_one(self):
        out = os.path.join(self.folder, 'oil.png')
        with open(out, 'w') as earlier:
            earlier.write('an earlier picture')
        result = run([ARGS.preview_wine, os.path.join(ARGS.dist, 'VK_M362TempOlio.gau'), '--set', '561=671.4',
                      '-o', out])
        self.assertEqual((result.returncode, result.stderr), (0, ''))
        with open(out, 'rb') as picture:
            self.assertEqual(decode_png(picture.read())[:2], (300, 300))
        self.assertEqual(os.listdir(self.folder), ['oil.png'])

    def test_a_stop_kills_the_gauge_and_removes_the_copies_on_both_builds(self):
        out = os.path.join(self.folder, 'out.png')
        builds = (('linux', ARGS.linux_preview, os.path.join(ARGS.linux_modules, 'VK_M362_Fuel.so')),
                  ('windows', ARGS.preview_wine, os.path.join(ARGS.dist, 'VK_M362_Fuel.gau')))
        for build, program, module in builds:
            for stop_signal in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(build=build, signal=stop_signal.name):
                    temp = copies_folder(build == 'windows')
                    before = set(os.listdir(temp)) if os.path.isdir(temp) else set()
                    process = subprocess.Popen([program, module, '--updates', '1000000', '-o', out],
                                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                               env=wine_environment())
                    try:
                        # Stopped while it runs the module's updates: its copy is there.
                        deadline = time.monotonic() + 120
                        made = set()
                        while not made and process.poll() is None and time.monotonic() < deadline:
                            time.sleep(0.05)
                            if os.path.isdir(temp):
                                # Other programs share the Linux folder: this one's are named by its id.
                                mine = f'gauge-copies-{process.pid}-' if build == 'linux' else 'gauge-copies-'
                                made = {n for n in os.listdir(temp) if n.startswith(mine)} - before
                        time.sleep(0.3)
                        process.send_signal(stop_signal)
                        stdout, stderr = process.communicate(timeout=120)
                    finally:
                        if process.poll() is None:
                            process.kill()
                            process.wait()
                    self.assertTrue(made, f'no copies folder appeared in {temp}')
                    self.assertEqual((process.returncode, stdout), (1, ''), stderr)
                    self.assertRegex(stderr, r'^gauge-preview: stopped after \d+ of 1000000 updates: '
                                             + re.escape(out) + r' is not written\n$')
                    self.assertEqual(made & set(os.listdir(temp)), set(), 'the copies are left')
                    self.assertEqual(os.listdir(self.folder), [])


def copies_folder(windows):
    """Where a program makes its folders of module copies: the system's
    temporary folder, inside the Wine prefix for the Windows build."""
    if not windows:
        return tempfile.gettempdir()
    for pattern in ('drive_c/users/*/AppData/Local/Temp', 'drive_c/users/*/Temp'):
        found = [p for p in glob.glob(os.path.join(ARGS.wine_prefix, pattern)) if not p.endswith('/Public/Temp')]
        if found:
            return found[0]
    raise RuntimeError(f'no temporary folder in the Wine prefix {ARGS.wine_prefix}')


class Wrappers(unittest.TestCase):
    def test_a_program_not_built_is_one_line_naming_make(self):
        for wrapper, setting in ((ARGS.panel_wine, 'GAUGE_PANEL_EXE'), (ARGS.preview_wine, 'GAUGE_PREVIEW_EXE')):
            with self.subTest(wrapper=os.path.basename(wrapper)):
                missing = os.path.join(tempfile.gettempdir(), 'no-such-folder', 'program.exe')
                result = subprocess.run([wrapper, '--help'], capture_output=True, text=True, timeout=60,
                                        env=dict(wine_environment(), **{setting: missing}))
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, '')
                self.assertEqual(result.stderr.count('\n'), 1, result.stderr)
                self.assertIn(missing, result.stderr)
                self.assertIn('make', result.stderr)

    def test_a_command_line_longer_than_windows_takes_is_one_line(self):
        # Wine itself would end with status 1 and no word; one a little shorter still runs.
        oil = os.path.join(ARGS.dist, 'VK_M362TempOlio.gau')
        for wrapper in (ARGS.panel_wine, ARGS.preview_wine):
            with self.subTest(wrapper=os.path.basename(wrapper), length='too long'):
                result = run([wrapper, '--set', 'x' * 33000, oil])
                self.assertEqual((result.returncode, result.stdout), (2, ''), result.stderr)
                self.assertEqual(result.stderr.count('\n'), 1, result.stderr)
                self.assertTrue(result.stderr.startswith(os.path.basename(wrapper) + ': the command line is '),
                                result.stderr)
                self.assertIn('more than the 32766 Windows starts a program with', result.stderr)
        result = run([ARGS.preview_wine, '--set', 'x' * 32000, oil, '-o', os.path.join(tempfile.gettempdir(), 'x.png')])
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertTrue(result.stderr.startswith("gauge-preview: --set wants TOKEN=VALUE"), result.stderr[:100])

    def test_the_longest_command_line_windows_takes_runs_and_one_more_is_one_line(self):
        # Wine gives the program "Z:\..." in quotes, then each argument after a
        # space; a quote in an argument is written \", and a character past
        # U+FFFF is two UTF-16 units: 32,766 of them run, 32,767 do not.
        exe = os.path.join(ARGS.dist, 'gauge-preview.exe')
        oil = os.path.join(ARGS.dist, 'VK_M362TempOlio.gau')
        out = os.path.join(tempfile.gettempdir(), 'x.png')
        rest = len(exe) + 4 + len(' --set ') + len(' ' + oil + ' -o ' + out)
        for kind, character, units in (('plain', 'x', 1), ('quotes', '"', 2), ('past U+FFFF', '\U0001F600', 2)):
            for length, fits in ((32766, True), (32767, False)):
                count, odd = divmod(32766 - rest, units)
                value = character * count + 'x' * (odd + length - 32766)
                with self.subTest(kind=kind, length=length):
                    result = subprocess.run([ARGS.preview_wine, '--set', value, oil, '-o', out], capture_output=True,
                                            text=True, errors='replace', timeout=180,
                                            env=dict(wine_environment(), GAUGE_PREVIEW_EXE=exe))
                    self.assertEqual((result.returncode, result.stdout, result.stderr.count('\n')), (2, '', 1),
                                     result.stderr[:200])
                    expected = ('gauge-preview: --set wants TOKEN=VALUE' if fits else
                                'gauge-preview-wine: the command line is 32767 characters')
                    self.assertTrue(result.stderr.startswith(expected), result.stderr[:200])

    def test_help_is_the_programs_own(self):
        for wrapper, linux in ((ARGS.panel_wine, ARGS.linux_panel), (ARGS.preview_wine, ARGS.linux_preview)):
            with self.subTest(wrapper=os.path.basename(wrapper)):
                windows_help, linux_help = run([wrapper, '--help']), run([linux, '--help'])
                self.assertEqual(windows_help.returncode, 0, windows_help.stderr)
                self.assertNotIn('\r', windows_help.stdout)
                options = lambda text: sorted(set(re.findall(r'^\s+(-[-\w]+)', text, re.M)))  # noqa: E731
                self.assertEqual(options(windows_help.stdout), options(linux_help.stdout))
                self.assertIn('.gau', windows_help.stdout)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    for name in ('panel-wine', 'preview-wine', 'linux-panel', 'linux-preview', 'linux-modules', 'dist',
                 'readings', 'wine-prefix', 'hostile-modules', 'linux-hostile-modules'):
        parser.add_argument('--' + name, required=True)
    ARGS, rest = parser.parse_known_args()
    # The prefix made once, before the tests, which read the programs' own
    # standard error (test_a_program_not_built... aside).
    run([ARGS.panel_wine, '--help'], timeout=300)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
