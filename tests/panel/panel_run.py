"""Starting gauge-panel for the tests and benchmarks: a server on a port the
system picks, stopped with SIGTERM; and headless Chromium through
chromedriver, found on PATH (Debian's chromium and chromium-driver) or named
by the settings CHROMIUM and CHROMEDRIVER."""

import os
import shutil
import signal
import subprocess
import tempfile
import threading


class Panel:
    """gauge-panel running until stop(); its page address in `url`."""

    def __init__(self, tool, modules=None, panel_file=None, extra=(), env=None):
        command = [tool, '--port', '0']
        if panel_file:
            command += ['--panel', panel_file]
        command += list(extra) + ([modules] if modules else [])
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env=env)
        # Standard error read all the while: a panel that says more than a
        # pipe holds before its address (or after) would wait on the pipe.
        self._errors = []
        self._errors_reader = threading.Thread(target=lambda: self._errors.append(self.process.stderr.read()),
                                               daemon=True)
        self._errors_reader.start()
        self.url = self.process.stdout.readline().strip()
        if not self.url.startswith('http://127.0.0.1:'):
            self.process.kill()
            raise RuntimeError(f'gauge-panel printed {self.url!r}: {self._read_errors()}')

    def _read_errors(self):
        """All the program wrote to standard error, once it has closed it."""
        reader = getattr(self, '_errors_reader', None)
        if reader is None:  # a process of the caller's own, put in place of the one made here
            return self.process.stderr.read()
        reader.join()
        return ''.join(self._errors)

    def stop(self, signal_number=signal.SIGTERM, timeout=60):
        """Stops the server; returns its exit status and standard error."""
        self.process.send_signal(signal_number)
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        errors = self._read_errors()
        self.process.stdout.close()
        self.process.stderr.close()
        return status, errors

    def kill(self):
        """Ends the program at once if it still runs."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def both_panels_parser(description):
    """A benchmark's command line: the Linux panel and its modules, and with
    --wine and --dist the Windows panel too. Read it with panels_named()."""
    import argparse
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument('--tool', required=True, help='the Linux gauge-panel')
    parser.add_argument('--modules', required=True, help='its .so modules')
    parser.add_argument('--wine', help='tools/gauge-panel-wine, for the Windows panel too')
    parser.add_argument('--dist', help='the .gau modules it runs (with --wine)')
    return parser


def panels_named(parser, args):
    """Each panel the command line names, as (name, program, modules)."""
    if (args.wine is None) != (args.dist is None):
        parser.error('--wine and --dist go together')
    panels = [('Linux panel', args.tool, args.modules)]
    if args.wine:
        panels.append(('Wine panel', args.wine, args.dist))
    return panels


def answer_times_among_hostile_clients(url, slow=200, stalled=100, requests=20, deadline=10.0):
    """Opens `slow` connections that send a request a byte at a time, and
    `stalled` event streams that are never read, all on loopback, and holds
    them open while it asks the page's state `requests` times, one request
    after another. Returns each request's answer time in seconds, from before
    it connects to the end of a whole 200 answer carrying the state, or None
    for a request without one within `deadline` seconds (refused, answered
    503, cut short, or too late). Everything is closed before it returns."""
    import json
    import socket
    import threading
    import time
    import urllib.parse
    address = urllib.parse.urlparse(url)
    host, port = address.hostname, address.port
    opened, stop = [], threading.Event()

    def connect(receive_buffer=None):
        s = socket.socket()
        if receive_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)  # before connecting, to hold
        s.settimeout(5)
        try:
            s.connect((host, port))
        except OSError:
            s.close()
            return None
        opened.append(s)
        return s

    def state_answered(answer):
        head, _, body = answer.partition(b'\r\n\r\n')
        lines = head.decode('latin-1').split('\r\n')
        if not lines[0].startswith('HTTP/1.1 200 '):
            return False
        fields = dict(line.split(':', 1) for line in lines[1:] if ':' in line)
        length = {name.strip().lower(): value.strip() for name, value in fields.items()}.get('content-length')
        if length is not None and int(length) != len(body):
            return False
        try:
            return 'frame' in json.loads(body)
        except ValueError:
            return False

    def asked():
        """The answer time of one request for the state, or None."""
        start = time.monotonic()
        answer = b''
        try:
            with socket.create_connection((host, port), timeout=deadline) as s:
                s.sendall(f'GET /api/state HTTP/1.1\r\nHost: {host}:{port}\r\nConnection: close\r\n\r\n'.encode())
                while True:
                    left = deadline - (time.monotonic() - start)
                    if left <= 0:
                        return None
                    s.settimeout(left)
                    piece = s.recv(65536)
                    if not piece:
                        break
                    answer += piece
        except OSError:
            return None
        elapsed = time.monotonic() - start
        return elapsed if elapsed <= deadline and state_answered(answer) else None

    for _ in range(stalled):
        s = connect(4096)
        if s:
            s.sendall(f'GET /api/events HTTP/1.1\r\nHost: {host}:{port}\r\n\r\n'.encode())
    request = f'GET /api/state HTTP/1.1\r\nHost: {host}:{port}\r\nX-Slow: {"x" * 200}\r\n\r\n'.encode()
    slow_sockets = [s for s in (connect() for _ in range(slow)) if s]

    def trickle():
        for at in range(len(request)):
            if stop.is_set():
                return
            for s in slow_sockets:
                try:
                    s.send(request[at:at + 1])
                except OSError:
                    pass
            stop.wait(1.0)

    sender = threading.Thread(target=trickle)
    sender.start()
    try:
        time.sleep(2)  # the streams have stalled
        times = []
        for _ in range(requests):
            times.append(asked())
            time.sleep(0.05)
        return times
    finally:
        stop.set()
        sender.join()
        for s in opened:
            s.close()


# A panel near its memory budget of 64 MB (a window of 1300 x 1300 takes
# some 52 MB, each gauge some 4.5 MB), and what is asked of it while it runs: each request, whether
# it is taken (200) or refused past the budget (409), and a line the
# refusal must say.
MEMORY_PANEL = ('[Window00]\nsize_mm=1300,1300\ngauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0, 100, 100\n'
                '[Window01]\nsize_mm=100,100\ngauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0, 50, 50\n')
PAST_THE_BUDGET = "past the panel's memory budget of 64 MB (--memory MB)"
MEMORY_REQUESTS = (
    # (what, path, fields, status, the start of the answer)
    ('a window resized within the budget', 'api/window-size', {'window': 1, 'width': 120, 'height': 120}, 200, '{'),
    ('a window resized past it', 'api/window-size', {'window': 0, 'width': 4000, 'height': 4000}, 409,
     '[Window00] at size_mm=4000,4000: its picture of 4000 x 4000 would take '),
    ('a gauge placed larger within it', 'api/arrange', {'gauge': 0, 'x': 0, 'y': 0, 'width': 120, 'height': 120},
     200, '{'),
    ('a gauge placed larger past it', 'api/arrange', {'gauge': 0, 'x': 0, 'y': 0, 'width': 3000, 'height': 3000},
     409, 'gauge00 at 3000 x 3000: its picture of 3000 x 3000 would take '),
    ('a gauge added past it', 'api/add-gauge',
     {'window': 1, 'module': 'VK_M362TempOlio', 'gauge': 'VK_M362TempOlio', 'x': 0, 'y': 0}, 409,
     'gauge01=VK_M362TempOlio!VK_M362TempOlio: its picture of 300 x 300 would take '),
)
# The panel file read again with a third window past the budget on its own.
MEMORY_PANEL_AGAIN = MEMORY_PANEL + '[Window02]\nsize_mm=4000,4000\ngauge00=VK_M362TempOlio!VK_M362TempOlio, 0, 0\n'


def arranged_past_the_memory_budget(tool, modules, folder, env=None, read_again=True):
    """Runs MEMORY_PANEL from `folder` (its modules in `modules`) with a
    budget of 64 MB and asks each of MEMORY_REQUESTS; with `read_again`,
    runs it again and writes MEMORY_PANEL_AGAIN. Returns each request's
    (status, answer), the panel as /api/panel gives it after them, and the
    problems once the panel file is read again (None without)."""
    import json
    import time
    import urllib.error
    import urllib.parse
    import urllib.request
    cfg = os.path.join(folder, 'panel.cfg')

    def started():
        with open(cfg, 'w') as out:
            out.write(MEMORY_PANEL)
        return Panel(tool, folder, extra=['--gauges', modules, '--memory', '64'], env=env)

    def stopped(panel):
        status, errors = panel.stop()
        assert status == 0, f'gauge-panel exited {status}: {errors}'

    panel = started()
    try:
        answers = []
        for _, path, fields, _, _ in MEMORY_REQUESTS:
            request = urllib.request.Request(panel.url + path, data=urllib.parse.urlencode(fields).encode())
            try:
                with urllib.request.urlopen(request, timeout=60) as answer:
                    answers.append((answer.status, answer.read().decode()))
            except urllib.error.HTTPError as refused:
                answers.append((refused.code, refused.read().decode()))
        with urllib.request.urlopen(panel.url + 'api/panel', timeout=60) as answer:
            layout = json.load(answer)
    finally:
        stopped(panel)
    if not read_again:
        return answers, layout, None
    panel = started()
    try:
        for _ in range(300):  # following its files by then
            with urllib.request.urlopen(panel.url + 'api/state', timeout=60) as answer:
                if json.load(answer)['frame'] > 3:
                    break
            time.sleep(0.1)
        with open(cfg, 'w') as out:
            out.write(MEMORY_PANEL_AGAIN)
        state = {}
        for _ in range(300):
            with urllib.request.urlopen(panel.url + 'api/state', timeout=60) as answer:
                state = json.load(answer)
            if state['generation'] > 0:
                break
            time.sleep(0.1)
        return answers, layout, state['problems']
    finally:
        stopped(panel)


def _program(setting, names):
    """The program a setting names, or the first of `names` on PATH."""
    if os.environ.get(setting):
        return os.environ[setting]
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    raise RuntimeError(f'none of {", ".join(names)} is on PATH; name the program in {setting}')


def chromium(window_size=(1400, 1150)):
    """Headless Chromium with a fresh profile, removed when the caller quits it."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    browser = _program('CHROMIUM', ('chromium', 'chromium-browser'))
    driver = _program('CHROMEDRIVER', ('chromedriver',))
    profile = tempfile.mkdtemp(prefix='gauge_panel_chromium_')
    options = webdriver.ChromeOptions()
    options.binary_location = browser
    for argument in ('--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                     '--disable-background-networking', '--disable-component-update', '--disable-sync',
                     '--disable-dev-shm-usage', f'--user-data-dir={profile}',
                     f'--window-size={window_size[0]},{window_size[1]}'):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')  # Chromium's sandbox refuses to run as root
    try:
        session = webdriver.Chrome(service=Service(driver), options=options)
    except BaseException:
        shutil.rmtree(profile, ignore_errors=True)
        raise
    quit_session = session.quit

    def quit_and_remove_profile():
        try:
            quit_session()
        finally:
            shutil.rmtree(profile, ignore_errors=True)

    session.quit = quit_and_remove_profile
    return session
