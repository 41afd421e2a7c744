#!/usr/bin/env python3
"""The release for Windows users, as tools/release/make_release.py writes it
from dist/: the same files give the same zip byte for byte; it holds the
modules, the stripped tools, the reference for add-on makers, the guide and
SHA256SUMS and nothing else; the
sums are right; the programs carry no time stamp and no build folder; and each
tool starts (under Wine)."""

import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

ARGS = None
TOOLS = ['gau-check.exe', 'gauge-panel.exe', 'gauge-preview.exe']


def pe_header(data):
    """(time stamp, section names) of a PE file."""
    at = struct.unpack_from('<I', data, 0x3C)[0]
    if data[at:at + 4] != b'PE\0\0':
        raise ValueError('not a PE file')
    sections, stamp, symbols_at, symbols = struct.unpack_from('<HIII', data, at + 6)
    optional_size = struct.unpack_from('<H', data, at + 20)[0]
    table = at + 24 + optional_size
    names = []
    for i in range(sections):
        name = data[table + 40 * i:table + 40 * i + 8].rstrip(b'\0').decode()
        if name.startswith('/'):  # a long name, in the string table after the symbols
            start = symbols_at + 18 * symbols + int(name[1:])
            name = data[start:data.index(b'\0', start)].decode()
        names.append(name)
    return stamp, names


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix='gauge_release_')
        cls.modules = sorted(os.path.join(ARGS.dist, n) for n in os.listdir(ARGS.dist) if n.endswith('.gau'))
        cls.version = subprocess.run([ARGS.pecheck, '--product-version', *cls.modules], capture_output=True,
                                     text=True, check=True).stdout.strip()
        cls.zips = []
        for attempt in ('first', 'second'):
            # The second from copies made later: other times, another folder.
            source = os.path.join(cls.scratch, attempt + '-dist')
            shutil.copytree(ARGS.dist, source, ignore=shutil.ignore_patterns('release'))
            if attempt == 'second':
                later = time.time() + 3600
                for name in os.listdir(source):
                    os.utime(os.path.join(source, name), (later, later))
            out = os.path.join(cls.scratch, attempt)
            result = subprocess.run(
                [sys.executable, ARGS.maker, '--version', cls.version, '--out', out, '--guide', ARGS.guide,
                 '--modules', *sorted(os.path.join(source, os.path.basename(m)) for m in cls.modules),
                 '--tools', *(os.path.join(source, t) for t in TOOLS),
                 '--reference', os.path.join(ARGS.source, 'docs', 'reference.md'), '--gauge-pages', *cls.pages()],
                capture_output=True, text=True, check=True)
            cls.zips.append(result.stdout.strip())
        cls.root = f'vk-cockpit-gauges-{cls.version}-win32'
        cls.unpacked = os.path.join(cls.scratch, 'unpacked')
        with zipfile.ZipFile(cls.zips[0]) as archive:
            archive.extractall(cls.unpacked)
        cls.folder = os.path.join(cls.unpacked, cls.root)

    @classmethod
    def pages(cls):
        """Each module's page of the reference."""
        return [os.path.join(ARGS.source, 'gauges', os.path.basename(m)[:-4], 'reference.md') for m in cls.modules]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_the_same_files_give_the_same_zip(self):
        self.assertEqual(os.path.basename(self.zips[0]), self.root + '.zip')
        with open(self.zips[0], 'rb') as first, open(self.zips[1], 'rb') as second:
            self.assertTrue(first.read() == second.read(), 'the two zips differ')

    def test_it_holds_the_modules_the_tools_the_guide_and_the_sums(self):
        with zipfile.ZipFile(self.zips[0]) as archive:
            names = [n for n in archive.namelist() if not n.endswith('/')]
            self.assertIsNone(archive.testzip())
        expected = ([f'{self.root}/gauges/{os.path.basename(m)}' for m in self.modules] +
                    [f'{self.root}/tools/{t}' for t in TOOLS] + [f'{self.root}/GUIDE.txt', f'{self.root}/SHA256SUMS'] +
                    [f'{self.root}/reference/README.md'] +
                    [f'{self.root}/reference/{os.path.basename(m)[:-4]}.md' for m in self.modules])
        self.assertEqual(sorted(names), sorted(expected))
        for module in self.modules:  # the modules as they are
            with open(module, 'rb') as built, open(os.path.join(self.folder, 'gauges', os.path.basename(module)),
                                                   'rb') as shipped:
                self.assertEqual(built.read(), shipped.read(), module)
        with open(os.path.join(self.folder, 'GUIDE.txt'), 'rb') as guide:
            text = guide.read()
        self.assertIn(f'VK cockpit gauges {self.version} for Windows'.encode(), text)
        self.assertNotIn(b'@', text)
        self.assertEqual(text.count(b'\n'), text.count(b'\r\n'), 'Windows line ends')

    def test_the_sums_are_those_of_the_files(self):
        with open(os.path.join(self.folder, 'SHA256SUMS')) as sums:
            lines = sums.read().splitlines()
        listed = {}
        for line in lines:
            digest, name = line.split('  ', 1)
            listed[name] = digest
        shipped = {os.path.relpath(os.path.join(d, f), self.folder).replace(os.sep, '/')
                   for d, _, fs in os.walk(self.folder) for f in fs} - {'SHA256SUMS'}
        self.assertEqual(set(listed), shipped)
        for name, digest in listed.items():
            with open(os.path.join(self.folder, name), 'rb') as shipped_file:
                self.assertEqual(hashlib.sha256(shipped_file.read()).hexdigest(), digest, name)

    def test_the_tools_are_stripped_carry_no_stamp_or_build_folder_and_start(self):
        for tool in TOOLS:
            with self.subTest(tool=tool):
                path = os.path.join(self.folder, 'tools', tool)
                with open(path, 'rb') as program:
                    data = program.read()
                stamp, sections = pe_header(data)
                self.assertEqual(stamp, 0)
                self.assertIn('.text', sections)
                self.assertEqual([s for s in sections if s.startswith('.debug')], [])
                self.assertNotIn(ARGS.source.encode(), data)
                environment = dict(os.environ, WINEPREFIX=ARGS.wine_prefix, WINEDEBUG='-all', DISPLAY='')
                started = subprocess.run(['wine', path, '--help'], capture_output=True, text=True, timeout=300,
                                         env=environment)
                self.assertEqual(started.returncode, 0, started.stderr)
                self.assertIn('--help', started.stdout)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    for name in ('maker', 'pecheck', 'dist', 'guide', 'source', 'wine-prefix'):
        parser.add_argument('--' + name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
