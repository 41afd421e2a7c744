"""Starting gauge-panel for the tests and benchmarks: a server on a port the
system picks, stopped with SIGTERM; and headless Chromium through
chromedriver, found on PATH (Debian's chromium and chromium-driver) or named
by the settings CHROMIUM and CHROMEDRIVER."""

import os
import shutil
import signal
import subprocess
import tempfile


class Panel:
    """gauge-panel running until stop(); its page address in `url`."""

    def __init__(self, tool, modules=None, panel_file=None, extra=(), env=None):
        command = [tool, '--port', '0']
        if panel_file:
            command += ['--panel', panel_file]
        command += list(extra) + ([modules] if modules else [])
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env=env)
        self.url = self.process.stdout.readline().strip()
        if not self.url.startswith('http://127.0.0.1:'):
            self.process.kill()
            raise RuntimeError(f'gauge-panel printed {self.url!r}: {self.process.stderr.read()}')

    def stop(self, signal_number=signal.SIGTERM, timeout=60):
        """Stops the server; returns its exit status and standard error."""
        self.process.send_signal(signal_number)
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        errors = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return status, errors

    def kill(self):
        """Ends the program at once if it still runs."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def answered_among_hostile_clients(url, slow=200, stalled=100, requests=20):
    """Opens `slow` connections that send a request a byte at a time, and
    `stalled` event streams that are never read, all on loopback, then asks
    the page's state `requests` times; returns how many answers came, whole
    and 200, within a second each. Everything is closed before it returns."""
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
        answered = 0
        for _ in range(requests):
            try:
                with socket.create_connection((host, port), timeout=1) as s:
                    s.settimeout(1)
                    start = time.monotonic()
                    s.sendall(f'GET /api/state HTTP/1.1\r\nHost: {host}:{port}\r\nConnection: close\r\n\r\n'
                              .encode())
                    answer = b''
                    while time.monotonic() - start < 1:
                        piece = s.recv(65536)
                        if not piece:
                            break
                        answer += piece
                    if answer.startswith(b'HTTP/1.1 200') and b'"frame":' in answer and time.monotonic() - start < 1:
                        answered += 1
            except OSError:
                pass
            time.sleep(0.05)
        return answered
    finally:
        stop.set()
        sender.join()
        for s in opened:
            s.close()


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
