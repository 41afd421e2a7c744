#!/usr/bin/env python3
"""gauge-panel run as a program: its first line, a clean stop on SIGINT and
SIGTERM, exit status 2 with one line for bad input or a port in use, the
panel file's messages on standard error, and --record."""

import argparse
import http.client
import json
import os
import re
import resource
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

import panel_run
from panel_run import Panel

ARGS = None


def run(*arguments, timeout=120):
    return subprocess.run([ARGS.tool, *arguments], capture_output=True, text=True, timeout=timeout)



def default_window_size():
    """The size_mm of the default panel's one window."""
    with open(ARGS.panel, encoding='utf-8') as panel:
        for line in panel:
            if line.startswith('size_mm='):
                width, height = line.strip()[len('size_mm='):].split(',')
                return int(width), int(height)
    raise AssertionError(f'{ARGS.panel} gives no size_mm')

# The shared objects whose constructors end, hang or fault the process
# that loads them, and what the panel and the preview say of each.
NOT_HERE = ', so it is not loaded into this one'
NOT_RETURNING = ('loading it did not return within 5 s in a process of its own (a constructor that does not '
                 'return?)' + NOT_HERE)
HOSTILE_CONSTRUCTORS = {
    'constructor_ends_process': 'loading it ended a process of its own with exit code 7 (exit or _exit from a '
                                'constructor)' + NOT_HERE,
    'constructor_exits_at_once': 'loading it ended a process of its own with exit code 9 (exit or _exit from a '
                                 'constructor)' + NOT_HERE,
    'constructor_kills_itself': 'loading it ended a process of its own on signal SIGKILL (killed)' + NOT_HERE,
    'constructor_raises_sigterm': 'loading it ended a process of its own on signal SIGTERM (terminated)' + NOT_HERE,
    'constructor_never_returns': NOT_RETURNING,
    'constructor_waits_on_itself': NOT_RETURNING,
    'constructor_faults': 'loading it ended a process of its own on signal SIGSEGV (segmentation fault)' + NOT_HERE,
}


class GaugePanelTool(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='gauge_panel_tool_')

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, 'w') as out:
            out.write(text)
        return path

    def test_help_explains_every_option(self):
        result = run('--help')
        self.assertEqual(result.returncode, 0)
        for option in ('--port', '--bind', '--allow-host', '--panel', '--scenario', '--rate', '--record', '--seconds',
                       '--light', 'MODULE_DIR'):
            self.assertIn(option, result.stdout)

    def test_open_hands_the_address_to_the_systems_browser_opener(self):
        # A stand-in xdg-open that writes down what it is given.
        bin_dir = os.path.join(self.folder, 'bin')
        os.makedirs(bin_dir)
        opened = os.path.join(self.folder, 'opened')
        opener = os.path.join(bin_dir, 'xdg-open')
        with open(opener, 'w') as script:
            script.write(f'#!/bin/sh\nprintf "%s\\n" "$@" > {opened}\n')
        os.chmod(opener, 0o755)
        environment = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ['PATH'])
        panel = Panel(ARGS.tool, ARGS.modules, extra=['--open'], env=environment)
        status, errors = panel.stop()
        self.assertEqual((status, errors), (0, ''))
        with open(opened) as written:
            self.assertEqual(written.read(), panel.url + '\n')
        # Without an opener the page still runs, and says to open it by hand.
        panel = Panel(ARGS.tool, ARGS.modules, extra=['--open'], env=dict(os.environ, PATH=self.folder))
        status, errors = panel.stop()
        self.assertEqual(status, 0)
        self.assertEqual(errors, f'gauge-panel: cannot start xdg-open: No such file or directory; open {panel.url} yourself\n')

    def test_first_line_is_the_address_and_both_signals_stop_it_cleanly(self):
        for stop_signal in (signal.SIGINT, signal.SIGTERM):
            panel = Panel(ARGS.tool, ARGS.modules)
            self.assertRegex(panel.url, r'^http://127\.0\.0\.1:\d+/$')
            with urllib.request.urlopen(panel.url + 'api/state', timeout=10) as answer:
                self.assertIn(b'"frame":', answer.read())
            status, errors = panel.stop(stop_signal)
            self.assertEqual(status, 0, errors)
            self.assertEqual(errors, '')

    def test_bad_input_exits_2_with_one_line(self):
        scenario = self.write('bad.txt', '0 561=500\n1 561=fast\n')
        # Targets of --record that are no regular file: refused, and kept as they are.
        fifo, folder, sock = (os.path.join(self.folder, name) for name in ('pipe', 'folder', 'socket'))
        os.mkfifo(fifo)
        os.mkdir(folder)
        listening = socket.socket(socket.AF_UNIX)
        listening.bind(sock)
        self.addCleanup(listening.close)
        cases = [
            (['--record', fifo, '--seconds', '1'], f'{fifo}: cannot be written: a FIFO, not a regular file'),
            (['--record', folder, '--seconds', '1'], f'{folder}: cannot be written: a folder, not a regular file'),
            (['--record', sock, '--seconds', '1'], f'{sock}: cannot be written: a socket, not a regular file'),
            (['--frobnicate'], "unknown option '--frobnicate'"),
            (['--port'], '--port needs an argument'),
            (['--port', 'http'], '--port wants a whole number from 0 to 65535'),
            (['--port', '70000'], '--port wants a whole number from 0 to 65535'),
            (['--port', '-1'], '--port wants a whole number from 0 to 65535'),
            (['--memory', '15'], '--memory wants a whole number of megabytes from 16 to 1048576'),
            (['--memory', '1e3'], '--memory wants a whole number of megabytes from 16 to 1048576'),
            (['--rate', '0'], '--rate wants frames per second, from 0.1 to 200'),
            (['--rate', '1e-10'], '--rate wants frames per second, from 0.1 to 200'),
            (['--rate', '0.09'], '--rate wants frames per second, from 0.1 to 200'),
            (['--rate', '200.5'], '--rate wants frames per second, from 0.1 to 200'),
            (['--rate', 'nan'], '--rate wants frames per second'),
            (['--light', 'dusk'], "--light wants day, night or night-lit, got 'dusk'"),
            (['--light'], '--light needs an argument'),
            (['--record', 'x.gif'], '--record needs --seconds'),
            (['--seconds', '5'], '--seconds goes with --record'),
            (['--record', 'x.gif', '--seconds', '-1'], '--seconds wants a time in seconds'),
            (['--panel', '/nonexistent.cfg'], '/nonexistent.cfg: cannot read the panel file'),
            (['--scenario', scenario], f'{scenario}:2:'),
            (['--scenario', '/dev/zero'], '/dev/zero: is not a regular file (a device, a FIFO or a socket)'),
            (['/nonexistent-modules'], '/nonexistent-modules: no such folder (AIRCRAFT_FOLDER, PANEL_FOLDER or MODULE_DIR expected)'),
            ([scenario], f'{scenario}: a file, not a folder (AIRCRAFT_FOLDER, PANEL_FOLDER or MODULE_DIR expected)'),
            (['--gauges', '/nonexistent-gauges', ARGS.modules], '/nonexistent-gauges: no such folder (--gauges DIR'),
            (['a', 'b'], 'one panel or module folder at a time'),
            (['--bind', '203.0.113.255'], 'cannot listen on 203.0.113.255:8362: no address of this machine'),
            (['--bind', '999.1.1.1'], "--bind wants an IP address of this machine (such as 127.0.0.1, ::1 or "
                                      "0.0.0.0) or localhost, got '999.1.1.1'"),
            (['--record', 'x.gif', '--seconds', '1', '--port', '0'], '--port goes with the server, not with --record'),
            (['--check', '--bind', '127.0.0.1'], '--bind goes with the server, not with --check'),
            (['--check', '--record', 'x.gif', '--seconds', '1'], '--record and --check each run without a server'),
            (['--allow-host'], '--allow-host needs an argument'),
            (['--allow-host', ''], "--allow-host wants a host name or address, with or without :PORT, got ''"),
            (['--allow-host', 'http://panel.test'], "--allow-host wants a host name or address, with or without "
                                                    ":PORT, got 'http://panel.test'"),
            (['--allow-host', 'panel.test:port'], '--allow-host wants a host name'),
            (['--allow-host', 'panel.test/'], '--allow-host wants a host name'),
        ]
        for arguments, message in cases:
            result = run(*arguments)
            self.assertEqual(result.returncode, 2, arguments)
            self.assertEqual(result.stdout, '', arguments)
            lines = result.stderr.splitlines()
            self.assertEqual(len(lines), 1, result.stderr)
            self.assertTrue(lines[0].startswith('gauge-panel: '), lines[0])
            self.assertIn(message, lines[0])
        self.assertTrue(stat.S_ISFIFO(os.stat(fifo).st_mode) and os.path.isdir(folder) and
                        stat.S_ISSOCK(os.stat(sock).st_mode))

    def test_allow_host_adds_a_name_the_page_is_answered_by(self):
        def ask(panel, host, method='GET', path='/api/state', origin=None):
            port = int(re.search(r':(\d+)/$', panel.url).group(1))
            connection = http.client.HTTPConnection('127.0.0.1', port, timeout=10)
            try:
                connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
                connection.putheader('Host', host.replace('PORT', str(port)))
                if origin:
                    connection.putheader('Origin', origin.replace('PORT', str(port)))
                body = b'action=play' if method == 'POST' else b''
                if method == 'POST':
                    connection.putheader('Content-Type', 'application/x-www-form-urlencoded')
                    connection.putheader('Content-Length', str(len(body)))
                connection.endheaders(body)
                answer = connection.getresponse()
                return answer.status, answer.read().decode()
            finally:
                connection.close()

        named = Panel(ARGS.tool, ARGS.modules, extra=['--allow-host', 'panel.test', '--allow-host', 'gauges.test:8080'])
        plain = Panel(ARGS.tool, ARGS.modules)
        try:
            for host in ('panel.test:PORT', 'PANEL.TEST:PORT', 'gauges.test:8080', '127.0.0.1:PORT'):
                status, body = ask(named, host)
                self.assertEqual(status, 200, host)
                self.assertIn('"frame":', body)
            # The page loaded from that name can post too (409: past the Origin check, no scenario).
            self.assertEqual(ask(named, 'panel.test:PORT', 'POST', '/api/scenario', 'http://panel.test:PORT')[0], 409)
            # NAME without a port stands with the port listened on, for Origin as for Host: without
            # one, it is port 80, another site's.
            for origin in ('http://panel.test', 'http://panel.test:80', 'http://panel.test:1', 'http://gauges.test'):
                status, body = ask(named, 'panel.test:PORT', 'POST', '/api/scenario', origin)
                self.assertEqual(status, 403, origin)
                self.assertEqual(body, f"origin '{origin}' is not a page of this server\n")
            for host in ('other.test:PORT', 'gauges.test:PORT', 'panel.test:1', 'panel.test', 'panel.test:80'):
                status, body = ask(named, host)
                self.assertEqual(status, 403, host)
                self.assertEqual(body.count('\n'), 1, body)
            # Without the option the name is refused, with one line.
            for host in ('panel.test:PORT', 'gauges.test:8080'):
                status, body = ask(plain, host)
                self.assertEqual(status, 403, host)
                self.assertRegex(body, r"^host '[a-z.]+:\d+' is not an address of this server\n$")
            self.assertEqual(ask(plain, '127.0.0.1:PORT', 'POST', '/api/scenario', 'http://panel.test:PORT')[0], 403)
        finally:
            for panel in (named, plain):
                status, errors = panel.stop()
                self.assertEqual(status, 0, errors)
                self.assertEqual(errors, '')

    def test_the_memory_budget_leaves_out_the_largest_and_runs_the_rest(self):
        # Ten gauges of 2000 x 2000 in a window of that size: some 50 MB each (the picture
        # at 12 bytes a pixel, the face of 300 x 300 at 44), the window 123 MB; within
        # 256 MB the window and two of them fit, and the other window.
        lines = ['[Window00]', 'size_mm=2000,2000']
        lines += [f'gauge{i:02d}=VK_M362TempOlio!VK_M362TempOlio, 0, 0, 2000, 2000' for i in range(10)]
        lines += ['[Window01]', 'size_mm=100,100', 'gauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0, 50, 50']
        panel_file = self.write('big.cfg', '\n'.join(lines) + '\n')
        result = run('--check', '--memory', '256', '--panel', panel_file, ARGS.modules)
        self.assertEqual(result.returncode, 1, result.stderr)
        out = result.stdout.splitlines()
        left_out = [line for line in out if 'past the panel\'s memory budget of 256 MB (--memory MB)' in line]
        self.assertEqual(len(left_out), 8, result.stdout)
        for line in left_out:
            self.assertRegex(line, r'^.*big\.cfg:\d+: gauge0\d: its picture of 2000 x 2000, drawn from a face of '
                                   r'300 x 300, would take 50 MB, past ')
        self.assertEqual(out[-1], '2 windows, 0 surfaces, 3 gauges: 8 problems')
        # A window past the budget on its own is left out with its gauges, a gauge
        # without a size counted at its face's; the other runs.
        panel_file = self.write('two.cfg', '[Window00]\nsize_mm=3000,3000\ngauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0\n'
                                           '[Window01]\nsize_mm=100,100\ngauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0\n')
        result = run('--check', '--memory', '256', '--panel', panel_file, ARGS.modules)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f'{panel_file}:1: [Window00]: its picture of 3000 x 3000 would take 275 MB, past the panel\'s '
                      'memory budget of 256 MB (--memory MB); it is left out, empty, with its gauges', result.stdout)
        self.assertEqual(result.stdout.splitlines()[-1], '2 windows, 0 surfaces, 1 gauge: 1 problem')
        # Gauges without a size, many of them: each counted at its face's size.
        lines = ['[Window00]', 'size_mm=100,100'] + [f'gauge{i:02d}=VK_M362TempOlio!VK_M362TempOlio, 0, 0'
                                                     for i in range(20)]
        result = run('--check', '--memory', '32', '--panel', self.write('faces.cfg', '\n'.join(lines) + '\n'),
                     ARGS.modules)
        self.assertEqual(result.returncode, 1, result.stderr)
        left_out = [line for line in result.stdout.splitlines() if 'memory budget of 32 MB' in line]
        self.assertTrue(left_out and all('its picture of 300 x 300, drawn from a face of 300 x 300' in line
                                         for line in left_out), result.stdout)
        self.assertEqual(result.stdout.splitlines()[-1],
                         f'1 window, 0 surfaces, {20 - len(left_out)} gauges: {len(left_out)} problems')

    def test_what_is_asked_past_the_memory_budget_while_the_panel_runs_is_refused(self):
        answers, layout, problems = panel_run.arranged_past_the_memory_budget(ARGS.tool, ARGS.modules, self.folder)
        for (what, _, _, status, start), (got_status, body) in zip(panel_run.MEMORY_REQUESTS, answers):
            with self.subTest(what):
                self.assertEqual(got_status, status, body)
                self.assertTrue(body.startswith(start), body)
                if status == 409:
                    self.assertRegex(body, r'^[^\n]+ \d+ MB, ' + re.escape(panel_run.PAST_THE_BUDGET) +
                                     r' with the \d+ MB the rest of the panel takes\n$')
        # What was refused did not change the panel: the windows' sizes and gauges as taken.
        self.assertEqual([(w['width'], w['height'], len(w['gauges'])) for w in layout['windows']],
                         [(1300, 1300, 1), (120, 120, 1)])
        self.assertEqual(layout['windows'][0]['gauges'][0]['placed'], {'x': 0, 'y': 0, 'width': 120, 'height': 120})
        # Read again with a window past the budget: that window is left out, with one problem.
        self.assertEqual(len(problems), 1, problems)
        self.assertRegex(problems[0], r':7: \[Window02\]: its picture of 4000 x 4000 would take \d+ MB, ' +
                         re.escape(panel_run.PAST_THE_BUDGET) + '; it is left out, empty, with its gauges$')

    def test_two_thousand_small_windows_stay_within_the_memory_budget(self):
        # Each window's gauge draws from a face of 300 x 300 whatever the size it is
        # placed at; the budget leaves out what would not fit, and the program's peak
        # stays under it (a bound, with a margin for the program and its threads).
        lines = []
        for w in range(2000):
            lines += [f'[Window{w:02d}]', 'size_mm=16,16', 'gauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0, 16, 16']
        panel_file = self.write('many.cfg', '\n'.join(lines) + '\n')
        # Standard error (a line for each gauge left out) to a file, not a pipe that would fill.
        errors = open(os.path.join(self.folder, 'errors'), 'w+')
        panel = Panel.__new__(Panel)
        panel.process = subprocess.Popen([ARGS.tool, '--port', '0', '--panel', panel_file, '--memory', '128',
                                          '--no-reload', ARGS.modules], stdout=subprocess.PIPE, stderr=errors,
                                         text=True)
        panel.url = panel.process.stdout.readline().strip()
        try:
            with urllib.request.urlopen(panel.url + 'api/events', timeout=60) as events:
                # The first frames, every window's picture in the first.
                frames = 0
                while frames < 3:
                    frames += events.readline().startswith(b'event: frame')
            with urllib.request.urlopen(panel.url + 'api/state', timeout=60) as answer:
                problems = json.load(answer)['problems']
            with open(f'/proc/{panel.process.pid}/status') as status:
                peak_kilobytes = next(int(line.split()[1]) for line in status if line.startswith('VmHWM:'))
        finally:
            panel.process.terminate()
            status = panel.process.wait(timeout=60)
            panel.process.stdout.close()
            errors.close()
        self.assertEqual(status, 0)
        left_out = [p for p in problems if "past the panel's memory budget of 128 MB" in p]
        self.assertGreater(len(left_out), 1000)
        self.assertEqual(len(left_out), len(problems))
        # (The sanitizers' shadow memory and quarantine are theirs, not the program's.)
        if 'sanitize' not in ARGS.tool:
            self.assertLess(peak_kilobytes, (128 + 64) * 1024)

    def test_memory_the_process_cannot_have_is_a_problem_saying_what_was_being_made(self):
        if 'sanitize' in ARGS.tool:
            self.skipTest('the sanitizers reserve more address space than the limit allows')
        # The budget lifted past what the process may hold (1.5 GB of address space here):
        # the gauges and the window that could not be made are left out, a line each.
        lines = ['[Window00]', 'size_mm=8192,8192']
        lines += [f'gauge{i:02d}=VK_M362TempOlio!VK_M362TempOlio, 0, 0, 8192, 8192' for i in range(10)]
        panel_file = self.write('huge.cfg', '\n'.join(lines) + '\n')
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (1536 << 20, 1536 << 20))
        result = subprocess.run([ARGS.tool, '--check', '--memory', '1048576', '--panel', panel_file, ARGS.modules],
                                capture_output=True, text=True, timeout=120, preexec_fn=limit)
        self.assertEqual((result.returncode, result.stderr), (1, ''))
        problems = result.stdout.splitlines()[:-1]
        self.assertTrue(problems, result.stdout)
        for line in problems:
            self.assertRegex(line, r'^.*huge\.cfg:\d+: (gauge0\d: gauge \'VK_M362TempOlio\' stopped when memory ran out '
                                   r'drawing its picture of 8192 x 8192|\[Window00\]: out of memory while making its '
                                   r'picture of 8192 x 8192; it is left out, empty, with its gauges)$')
        # While it runs: a window resized past what the process can hold is not resized.
        panel = Panel.__new__(Panel)
        folder = os.path.join(self.folder, 'small')
        os.mkdir(folder)
        # A background of 64 x 64, scaled to the window's every size.
        header = b'BM' + struct.pack('<IHHI', 54 + 64 * 64 * 3, 0, 0, 54) + struct.pack('<IiiHHIIiiII', 40, 64, 64, 1,
                                                                                     24, 0, 64 * 64 * 3, 0, 0, 0, 0)
        with open(os.path.join(folder, 'back.bmp'), 'wb') as out:
            out.write(header + bytes([90]) * (64 * 64 * 3))
        with open(os.path.join(folder, 'panel.cfg'), 'w') as out:
            out.write('[Window00]\nfile=back.bmp\nsize_mm=100,100\n'
                      'gauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0, 50, 50\n')
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (1024 << 20, 1024 << 20))
        panel.process = subprocess.Popen([ARGS.tool, '--port', '0', '--memory', '1048576', '--no-reload', '--gauges',
                                          ARGS.modules, folder], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         text=True, preexec_fn=limit)
        panel.url = panel.process.stdout.readline().strip()
        try:
            request = urllib.request.Request(panel.url + 'api/window-size', data=b'window=0&width=8192&height=8192')
            with self.assertRaises(urllib.error.HTTPError) as refused:
                urllib.request.urlopen(request, timeout=60)
            said = ('out of memory while making [Window00] at size_mm=8192,8192: its picture of 8192 x 8192; '
                    'not resized')
            self.assertEqual((refused.exception.code, refused.exception.read().decode()), (503, said + '\n'))
            with urllib.request.urlopen(panel.url + 'api/panel', timeout=60) as answer:
                window = json.load(answer)['windows'][0]
            self.assertEqual((window['width'], window['height']), (100, 100))
            with urllib.request.urlopen(panel.url + 'api/state', timeout=60) as answer:
                self.assertEqual(json.load(answer)['problems'], [os.path.join(folder, 'panel.cfg') + ':1: ' + said])
        finally:
            status, errors = panel.stop()
        self.assertEqual((status, errors), (0, f'gauge-panel: {folder}/panel.cfg:1: {said}\n'))

    def test_a_background_too_large_is_refused_from_its_header_alone(self):
        # An 8-bit 16384 x 16384 bitmap as a sparse file of a few kilobytes on disk:
        # refused before its bytes are read or its pixels made.
        folder = os.path.join(self.folder, 'panel')
        os.mkdir(folder)
        header = b'BM' + struct.pack('<IHHI', 0, 0, 0, 54 + 1024) + struct.pack('<IiiHHIIiiII', 40, 16384, 16384, 1, 8,
                                                                                 0, 0, 0, 0, 256, 0)
        with open(os.path.join(folder, 'big.bmp'), 'wb') as out:
            out.write(header + bytes(1024))
            out.truncate(54 + 1024 + 16384 * 16384)
        with open(os.path.join(folder, 'panel.cfg'), 'w') as out:
            out.write('[Window00]\nfile=big.bmp\nsize_mm=100,100\ngauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0\n')
        # Run from a process of its own, whose children's peak is the tool's alone.
        measure = ('import resource, subprocess, sys\n'
                   'done = subprocess.run(sys.argv[1:], capture_output=True, text=True)\n'
                   'print(done.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n'
                   'sys.stdout.write(done.stdout)\n')
        result = subprocess.run([sys.executable, '-c', measure, ARGS.tool, '--check', '--gauges', ARGS.modules, folder],
                                capture_output=True, text=True, timeout=120)
        first, out = result.stdout.split('\n', 1)
        status, peak_kilobytes = map(int, first.split())
        self.assertEqual(status, 1, out)
        self.assertIn('file=big.bmp: cannot use the window\'s background: larger than a window can be (16384 x 16384, '
                      'at most 8192 each way)', out)
        self.assertLess(peak_kilobytes, 400 * 1024)

    def test_slow_and_stalled_clients_do_not_keep_the_page_from_its_answers(self):
        panel = Panel(ARGS.tool, ARGS.modules)
        try:
            # Each request takes the place of a slow or stalled client and is
            # answered; how soon is measured by make bench.
            times = panel_run.answer_times_among_hostile_clients(panel.url, deadline=10)
            unanswered = [i for i, seconds in enumerate(times) if seconds is None]
            self.assertEqual(unanswered, [], f'requests of {len(times)} without the state, 200, within 10 s')
        finally:
            status, errors = panel.stop()
        self.assertEqual((status, errors), (0, ''))

    def test_a_port_in_use_exits_2(self):
        panel = Panel(ARGS.tool, ARGS.modules)
        try:
            port = re.search(r':(\d+)/$', panel.url).group(1)
            result = run('--port', port, ARGS.modules)
            self.assertEqual(result.returncode, 2)
            self.assertEqual(result.stderr, f'gauge-panel: cannot listen on 127.0.0.1:{port}: the port is in use\n')
        finally:
            self.assertEqual(panel.stop()[0], 0)

    def test_a_module_whose_loading_ends_or_hangs_the_program_is_a_box_with_the_reason(self):
        """Each module is loaded in a process of its own first; the panel runs on
        with the rest. A module placed twice is refused twice, for one reason;
        one the loader refuses is refused with the loader's word."""
        for name in HOSTILE_CONSTRUCTORS:
            shutil.copy(os.path.join(ARGS.constructor_fixtures, name + '.so'), self.folder)
        shutil.copy(os.path.join(ARGS.modules, 'VK_M362TempOlio.so'), self.folder)
        shutil.copytree(os.path.join(ARGS.modules, 'VK_M362TempOlio.bitmaps'),
                        os.path.join(self.folder, 'VK_M362TempOlio.bitmaps'))
        self.write('not_a_module.so', 'not a shared object\n')
        reasons = dict(HOSTILE_CONSTRUCTORS, not_a_module='cannot load: ./not_a_module.so: file too short')
        placed = list(reasons) + ['constructor_ends_process', 'VK_M362TempOlio']
        panel_file = self.write('panel.cfg', '[Window00]\nsize_mm=100,100\n' + ''.join(
            f'gauge{i:02d}={name}!{name}, {i}, 0\n' for i, name in enumerate(placed)))
        expected = [f"{panel_file}:{i + 3}: gauge{i:02d}: module '{name}' fails to load: ./{name}.so: "
                    f'{reasons[name]}' for i, name in enumerate(placed[:-1])]
        expected.append(f'1 window, 0 surfaces, {len(placed)} gauges: {len(placed) - 1} problems')
        result = subprocess.run([ARGS.tool, '--check', '--panel', panel_file, '.'], cwd=self.folder,
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout.splitlines(), expected)
        # Served, the same reasons on its standard error and the page, and it draws.
        process = subprocess.Popen([ARGS.tool, '--port', '0', '--panel', panel_file, '.'], cwd=self.folder,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            url = process.stdout.readline().strip()
            self.assertTrue(url.startswith('http://127.0.0.1:'), url)
            with urllib.request.urlopen(url + 'api/panel', timeout=30) as answer:
                problems = json.dumps(json.loads(answer.read())['problems'])
            for reason in reasons.values():
                self.assertIn(json.dumps(reason)[1:-1], problems)
            for _ in range(600):
                with urllib.request.urlopen(url + 'api/frame.png?window=0', timeout=30) as answer:
                    picture, frame = answer.read(), int(answer.headers['X-Frame-Number'])
                if frame > 0:
                    break
                time.sleep(0.05)
            self.assertGreater(frame, 0, 'no frame drawn')
            self.assertEqual(picture[:8], b'\x89PNG\r\n\x1a\n')
            process.send_signal(signal.SIGINT)
            status = process.wait(timeout=60)
            errors = process.stderr.read()
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stdout.close()
            process.stderr.close()
        self.assertEqual(status, 0, errors)
        for line in expected[:-1]:
            self.assertIn('gauge-panel: ' + line, errors.splitlines())
        # No process of the panel's is left behind, nor a core file.
        left = []
        for pid in filter(str.isdigit, os.listdir('/proc')):
            try:
                if os.readlink(f'/proc/{pid}/cwd') == os.path.realpath(self.folder):
                    left.append(pid)
            except OSError:
                pass
        self.assertEqual(left, [])
        self.assertEqual(sorted(os.listdir(self.folder)),
                         sorted([name + '.so' for name in reasons] + ['VK_M362TempOlio.so',
                                                                       'VK_M362TempOlio.bitmaps', 'panel.cfg']))

    def test_a_module_is_tried_once_until_it_is_written_anew(self):
        """However often it is placed, and when the page lists the modules, a
        file is loaded once in a process of its own; written anew, once more."""
        fixture = os.path.join(ARGS.constructor_fixtures, 'constructor_counts_loads.so')
        module = os.path.join(self.folder, 'constructor_counts_loads.so')
        shutil.copy(fixture, module)
        log = os.path.join(self.folder, 'loads.txt')
        environment = dict(os.environ, GAUGE_TEST_LOAD_LOG=log)
        panel_file = self.write('panel.cfg', '[Window00]\nsize_mm=100,100\n' + ''.join(
            f'gauge{i:02d}=constructor_counts_loads!gauge, {i}, 0\n' for i in range(3)))

        # In the panel: once for each gauge, and once to learn the module's face for the
        # memory budget.
        in_panel = 3 + 1

        def loads(panel_pid):
            """How many loads the panel made itself, and how many in processes of its own."""
            with open(log) as written:
                lines = [tuple(map(int, line.split())) for line in written]
            return (sum(pid == panel_pid for pid, _ in lines),
                    sum(pid != panel_pid and parent == panel_pid for pid, parent in lines))

        checked = subprocess.Popen([ARGS.tool, '--check', '--panel', panel_file, self.folder], env=environment,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        out, errors = checked.communicate(timeout=120)
        self.assertEqual(checked.returncode, 1, errors)
        self.assertEqual(out.count('not a gauge module'), 3, out)
        self.assertEqual(loads(checked.pid), (in_panel, 1))
        os.remove(log)

        panel = Panel(ARGS.tool, self.folder, panel_file, env=environment)
        try:
            pid = panel.process.pid
            self.assertEqual(loads(pid), (in_panel, 1))
            for _ in range(2):
                with urllib.request.urlopen(panel.url + 'api/modules', timeout=30) as answer:
                    answer.read()
            self.assertEqual(loads(pid)[1], 1, 'the listing tries no module again')
            # The same module written anew: tried again, once, as the panel reloads it.
            shutil.copy(fixture, module + '.new')
            later = os.stat(module).st_mtime + 10
            os.utime(module + '.new', (later, later))
            os.replace(module + '.new', module)
            for _ in range(300):
                if loads(pid)[1] > 1:
                    break
                time.sleep(0.1)
            time.sleep(0.5)
            self.assertEqual(loads(pid)[1], 2)
            status, errors = panel.stop(signal.SIGINT)
            self.assertEqual(status, 0, errors)
        finally:
            panel.kill()

    def test_bad_panel_lines_are_reported_and_the_rest_runs(self):
        panel_file = self.write('bad.cfg', '[Window00]\n'
                                           'gauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0\n'
                                           'gauge01=VK_M362TempOlio!VK_M362TempOlio, 0, big\n'
                                           'gauge02=../modules/VK_M362_Fuel!VK_M362_Fuel, 0, 0\n')
        panel = Panel(ARGS.tool, ARGS.modules, panel_file)
        with urllib.request.urlopen(panel.url + 'api/panel', timeout=10) as answer:
            layout = answer.read().decode()
        status, errors = panel.stop()
        self.assertEqual(status, 0)
        self.assertEqual(errors.splitlines(), [
            f"gauge-panel: {panel_file}:3: gauge01: y 'big' is not a whole number from -8192 to 8192: "
            "MODULE!GAUGE, x, y[, width[, height]][, parameter] expected",
            # The module folder stands for the simulator's gauges folder: a
            # name may not climb out of it.
            f"gauge-panel: {panel_file}:4: gauge02: unknown module '../modules/VK_M362_Fuel': its name climbs "
            f"out of every folder searched ({ARGS.modules})",
        ])
        self.assertEqual(layout.count('"gauge":"VK_M362TempOlio"'), 1)
        self.assertIn(f'{panel_file}:3: gauge01', layout)

    def signal_when(self, command, ready, stop_signal):
        """Starts the tool, sends `stop_signal` once ready() holds; returns the exit status and both outputs."""
        process = subprocess.Popen([ARGS.tool, *command], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + 60
            while not ready(process.pid) and process.poll() is None and time.monotonic() < deadline:
                time.sleep(0.002)
            process.send_signal(stop_signal)
            out, err = process.communicate(timeout=60)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        return process.returncode, out, err

    def test_check_and_record_stop_on_both_signals_and_leave_no_file(self):
        def blocks_stop_signals(pid):
            # The tool takes SIGINT and SIGTERM itself once it blocks them.
            with open(f'/proc/{pid}/status') as status:
                mask = int(next(l for l in status if l.startswith('SigBlk:')).split()[1], 16)
            return all(mask & (1 << (n - 1)) for n in (signal.SIGINT, signal.SIGTERM))

        # Enough gauges that loading them and 18 frames take far longer than a signal takes to come.
        lines = ['[Window00]', 'size_mm=1000,1000']
        lines += [f'gauge{i:02d}=VK_M362TempOlio!VK_M362TempOlio, {i % 20 * 50}, {i // 20 * 50}, 48, 48'
                  for i in range(400)]
        panel_file = self.write('many.cfg', '\n'.join(lines) + '\n')
        out = os.path.join(self.folder, 'long.gif')
        for stop_signal in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(check=stop_signal.name):
                status, stdout, stderr = self.signal_when(['--check', '--panel', panel_file, ARGS.modules],
                                                          blocks_stop_signals, stop_signal)
                self.assertEqual((status, stdout), (1, ''), stderr)
                self.assertEqual(stderr, 'gauge-panel: stopped before the check was done\n')
            with self.subTest(record=stop_signal.name):
                # Stopped while it writes: its temporary file is there.
                status, stdout, stderr = self.signal_when(
                    ['--record', out, '--seconds', '3600', '--rate', '200', ARGS.modules],
                    lambda pid: any(name.startswith('.long.gif.') for name in os.listdir(self.folder)), stop_signal)
                self.assertEqual((status, stdout), (1, ''), stderr)
                self.assertEqual(stderr, f'gauge-panel: stopped before the recording was whole: {out} is not '
                                         'written\n')
                self.assertEqual(os.listdir(self.folder), ['many.cfg'])

    def test_record_writes_an_animated_gif_of_the_scenario(self):
        scenario = self.write('warm.txt', '0 561=491.4 328=0\n1 561=743.4 328=16384\n')
        out = os.path.join(self.folder, 'panel.gif')
        result = run('--record', out, '--seconds', '1', '--rate', '10', '--scenario', scenario, ARGS.modules)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, '')
        with open(out, 'rb') as gif:
            data = gif.read()
        self.assertEqual(data[:6], b'GIF89a')
        width, height = int.from_bytes(data[6:8], 'little'), int.from_bytes(data[8:10], 'little')
        self.assertEqual((width, height), default_window_size())  # the default panel's window
        self.assertEqual(data.count(b'\x21\xf9\x04'), 10)  # one graphic control block a frame
        self.assertEqual(data[data.index(b'\x21\xf9\x04') + 4], 10)  # 10 hundredths of a second each
        # Faster than 10 a second, every Nth frame: at 25, every third, 12 hundredths each.
        result = run('--record', out, '--seconds', '1.2', '--rate', '25', '--scenario', scenario, ARGS.modules)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, 'rb') as gif:
            data = gif.read()
        self.assertEqual(data.count(b'\x21\xf9\x04'), 10)
        self.assertEqual(data[data.index(b'\x21\xf9\x04') + 4], 12)
        self.assertEqual(sorted(os.listdir(self.folder)), ['panel.gif', 'warm.txt'])  # no partial file left


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--tool', required=True)
    parser.add_argument('--modules', required=True)
    parser.add_argument('--panel', required=True, help='the default panel file, as the build writes it')
    parser.add_argument('--constructor-fixtures', required=True,
                        help='the shared objects whose constructors end, hang or fault their process')
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
