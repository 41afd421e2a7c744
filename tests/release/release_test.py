#!/usr/bin/env python3
"""The release for Windows users, as tools/release/make_release.py writes it
from dist/: the same files give the same zip byte for byte; it holds the
modules, the stripped tools, the reference for add-on makers, the guide and
SHA256SUMS and nothing else; the sums are right; no program, nor any program
carried inside one, has a time stamp, and none names the build folder; each
tool starts (under Wine); the documents' links lead to files in the zip and
name nothing of the repository; the guide's panel.cfg example passes the
panel's check and its command checks the sums; and make keeps the last
release where make release wrote it."""

import argparse
import glob
import hashlib
import os
import posixpath
import re
import shlex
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


def pe_header(data, start=0):
    """(time stamp, section names) of a PE file, or of the one at start in data."""
    at = start + struct.unpack_from('<I', data, start + 0x3C)[0]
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


def embedded_pes(data):
    """Where a PE file starts in data, at 0 or inside (in a resource, say):
    an MZ header whose e_lfanew leads to a PE signature."""
    found = []
    at = data.find(b'MZ')
    while at >= 0:
        if at + 0x40 <= len(data):
            lfanew = struct.unpack_from('<I', data, at + 0x3C)[0]
            if 0x40 <= lfanew < 0x1000 and data[at + lfanew:at + lfanew + 4] == b'PE\0\0':
                found.append(at)
        at = data.find(b'MZ', at + 1)
    return found


def pe_stamps(data, start=0):
    """The time stamps a PE file at start in data carries: its file header's,
    and those of its export and resource directories when it has them."""
    at = start + struct.unpack_from('<I', data, start + 0x3C)[0]
    sections, stamp = struct.unpack_from('<HI', data, at + 6)
    optional_size = struct.unpack_from('<H', data, at + 20)[0]
    optional = at + 24
    directories = optional + (96 if struct.unpack_from('<H', data, optional)[0] == 0x10B else 112)
    table = optional + optional_size
    stamps = {'file header': stamp}
    for index, name in ((0, 'export directory'), (2, 'resource directory')):
        rva, size = struct.unpack_from('<II', data, directories + 8 * index)
        if not size:
            continue
        for i in range(sections):
            virtual_size, address, raw_size, raw_at = struct.unpack_from('<IIII', data, table + 40 * i + 8)
            if address <= rva < address + max(virtual_size, raw_size):
                stamps[name] = struct.unpack_from('<I', data, start + raw_at + rva - address + 4)[0]
    return stamps


def dry_run(target):
    """The commands make TARGET would run in the source tree, one a line."""
    made = subprocess.run(['make', '-n', target], cwd=ARGS.source, capture_output=True, text=True, check=True)
    return made.stdout.replace('\\\n', ' ').splitlines()


def guide_block(text, first):
    """The indented example of the guide that starts with the line first."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.strip().startswith(first))
    indent = len(lines[start]) - len(lines[start].lstrip())
    block = []
    for line in lines[start:]:
        if not line.strip() or len(line) - len(line.lstrip()) != indent:
            break
        block.append(line.strip())
    return block


class Release(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix='gauge_release_')
        cls.modules = sorted(os.path.join(ARGS.dist, n) for n in os.listdir(ARGS.dist) if n.endswith('.gau'))
        # The project's version, as make release names the zip (a maker's
        # gauge may carry a version of its own).
        cls.version = subprocess.run([ARGS.gauge_facts, 'project-version'], capture_output=True,
                                     text=True, check=True).stdout.strip()
        cls.zips = []
        for attempt in ('first', 'second'):
            # The second from copies made later: other times, another folder.
            source = os.path.join(cls.scratch, attempt + '-dist')
            shutil.copytree(ARGS.dist, source)
            if attempt == 'second':
                later = time.time() + 3600
                for name in os.listdir(source):
                    os.utime(os.path.join(source, name), (later, later))
            out = os.path.join(cls.scratch, attempt)
            result = subprocess.run(
                [sys.executable, ARGS.maker, '--version', cls.version, '--out', out, '--guide', ARGS.guide,
                 '--modules', *sorted(os.path.join(source, os.path.basename(m)) for m in cls.modules),
                 '--tools', *(os.path.join(source, t) for t in TOOLS),
                 '--reference', os.path.join(ARGS.source, 'tools', 'release', 'reference.md'),
                 '--gauge-pages', *cls.pages()],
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

    def test_no_program_nor_one_it_carries_has_a_time_stamp(self):
        carried = {}
        with zipfile.ZipFile(self.zips[0]) as archive:
            for name in archive.namelist():
                data = archive.read(name)
                starts = embedded_pes(data)
                if name.endswith(('.gau', '.exe')):
                    self.assertIn(0, starts, f'{name} is not a PE file')
                carried[name] = [s for s in starts if s]
                for start in starts:
                    with self.subTest(file=name, at=start):
                        stamps = pe_stamps(data, start)
                        self.assertEqual(stamps, {where: 0 for where in stamps})
        # gau-check writes out the GaugeSound library it carries when it runs modules.
        self.assertNotEqual(carried[f'{self.root}/tools/gau-check.exe'], [], 'gau-check.exe carries no DLL')

    def documents(self):
        """{name in the zip: text} of every document in it."""
        with zipfile.ZipFile(self.zips[0]) as archive:
            return {name[len(self.root) + 1:]: archive.read(name).decode('utf-8') for name in archive.namelist()
                    if name.endswith(('.md', '.txt'))}

    def test_every_link_of_the_reference_leads_to_a_file_in_the_zip(self):
        with zipfile.ZipFile(self.zips[0]) as archive:
            shipped = {n[len(self.root) + 1:] for n in archive.namelist() if not n.endswith('/')}
        pages = {name: text for name, text in self.documents().items() if name.endswith('.md')}
        self.assertIn('reference/README.md', pages)
        linked = {}
        for name, text in pages.items():
            targets = re.findall(r'\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)', text)
            targets += re.findall(r'^\s*\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)', text, flags=re.M)
            linked[name] = set()
            for target in targets:
                path = target.split('#')[0]
                if re.match(r'[A-Za-z][A-Za-z0-9+.-]*:', target) or not path:
                    continue  # a web address, or a place on the same page
                resolved = posixpath.normpath(posixpath.join(posixpath.dirname(name), path))
                with self.subTest(page=name, link=target):
                    self.assertIn(resolved, shipped)
                linked[name].add(resolved)
        # The entry page leads to every other page of the reference.
        self.assertEqual({n for n in pages if n.startswith('reference/')} - {'reference/README.md'},
                         {n for n in linked['reference/README.md'] if n.startswith('reference/')})

    def test_the_documents_name_nothing_only_the_repository_has(self):
        with zipfile.ZipFile(self.zips[0]) as archive:
            names = [n[len(self.root) + 1:] for n in archive.namelist()]
        top = {n.split('/')[0] for n in names}
        shipped_tools = {posixpath.basename(n) for n in names if n.startswith('tools/')}
        forbidden = [r'\bmake\b', r'facts\.txt']
        for entry in os.listdir(ARGS.source):  # the repository's folders and files the zip does not hold
            if entry.startswith('.') or entry in top or any(posixpath.basename(n) == entry for n in names):
                continue
            forbidden.append(re.escape(entry) + (r'[/\\]' if os.path.isdir(os.path.join(ARGS.source, entry))
                                                 else r'(?![\w.-])'))
        for entry in os.listdir(os.path.join(ARGS.source, 'tools')):  # what runs only from a checkout
            if entry not in shipped_tools:
                forbidden.append(r'\btools[/\\]' + re.escape(entry) + r'(?![\w.-])')
        for entry in os.listdir(os.path.join(ARGS.source, 'gauges')):  # a gauge's source folder
            forbidden.append(r'\bgauges[/\\]' + re.escape(entry) + r'[/\\]')
        for name, text in self.documents().items():
            for pattern in forbidden:
                with self.subTest(document=name, pattern=pattern):
                    self.assertEqual(re.findall(pattern, text, flags=re.I), [])

    def test_the_guides_panel_cfg_example_passes_the_panels_check(self):
        with open(os.path.join(self.folder, 'GUIDE.txt'), encoding='utf-8', newline='') as guide:
            example = guide_block(guide.read(), '[Window')
        self.assertTrue(any(re.match(r'gauge\d+\s*=', line) for line in example[1:]), example)
        panel = os.path.join(self.scratch, 'guide-panel')
        os.makedirs(panel)
        with open(os.path.join(panel, 'panel.cfg'), 'w', newline='\r\n') as cfg:
            cfg.write('\n'.join(example) + '\n')
        checked = subprocess.run([ARGS.panel, '--check', '--gauges', ARGS.linux_modules, panel],
                                 capture_output=True, text=True, timeout=120)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertIn('no problems', checked.stdout)

    def test_the_guide_checks_every_sum_with_one_powershell_command(self):
        with open(os.path.join(self.folder, 'GUIDE.txt'), encoding='utf-8') as guide:
            commands = [line.strip() for line in guide.read().splitlines() if 'Get-FileHash' in line]
        self.assertEqual(len(commands), 1, commands)
        command = commands[0]
        pwsh = shutil.which('pwsh')
        if pwsh:
            with open(os.path.join(self.folder, 'SHA256SUMS')) as sums:
                listed = [line.split('  ', 1)[1] for line in sums.read().splitlines()]
            ran = subprocess.run([pwsh, '-NoProfile', '-Command', command], cwd=self.folder, capture_output=True,
                                 text=True, timeout=300)
            self.assertEqual(sorted(ran.stdout.split()), sorted(['OK'] * len(listed) + listed), ran.stderr)
            copy = os.path.join(self.scratch, 'altered')
            shutil.copytree(self.folder, copy)
            with open(os.path.join(copy, listed[0]), 'ab') as altered:
                altered.write(b'\0')
            ran = subprocess.run([pwsh, '-NoProfile', '-Command', command], cwd=copy, capture_output=True,
                                 text=True, timeout=300)
            self.assertIn(f'FAILED  {listed[0]}', ran.stdout)
            return
        # Without PowerShell here, its shape: the sums file read line by line,
        # each split where SHA256SUMS puts two spaces, each file hashed with
        # SHA-256 by the name the line gives, and no file named in the command.
        self.assertRegex(command, r'^Get-Content SHA256SUMS \| ForEach-Object \{.*\}$')
        self.assertRegex(command, r"\$(\w+), \$(\w+) = \$_ -split '  ', 2;")
        first, second = re.search(r"\$(\w+), \$(\w+) = \$_ -split", command).groups()
        self.assertRegex(command, rf'\(Get-FileHash -Algorithm SHA256 -LiteralPath \${second}\)\.Hash -eq \${first}\b')
        self.assertIn('FAILED', command)
        with zipfile.ZipFile(self.zips[0]) as archive:
            for name in archive.namelist():
                if not name.endswith('/') and not name.endswith('SHA256SUMS'):
                    self.assertNotIn(posixpath.basename(name), command)
        for opening, closing in ('()', '{}'):
            self.assertEqual(command.count(opening), command.count(closing))
        self.assertEqual(command.count("'") % 2, 0)
        self.assertEqual(command.count('"') % 2, 0)

    def test_make_keeps_the_release_until_make_release_writes_the_next(self):
        made = [line for line in dry_run('release') if 'make_release.py' in line]
        self.assertEqual(len(made), 1, made)
        out = re.search(r'--out\s+(\S+)', made[0]).group(1)
        self.assertFalse(os.path.isabs(out) or '..' in out.split('/'), out)
        # What the Makefile removes, applied to a tree holding a release.
        tree = os.path.join(self.scratch, 'tree')
        release = os.path.join(tree, out, os.path.basename(self.zips[0]))
        shutil.copytree(ARGS.dist, os.path.join(tree, 'dist'))
        os.makedirs(os.path.dirname(release), exist_ok=True)
        shutil.copy(self.zips[0], release)
        removed = 0
        for target in ('all', 'dist', 'release', 'clean'):
            for line in dry_run(target):
                words = shlex.split(line.lstrip('@'))
                if not words or words[0] != 'rm':
                    continue
                for path in (w for w in words[1:] if not w.startswith('-')):
                    self.assertFalse(os.path.isabs(path) or '..' in path.split('/'), line)
                    for doomed in glob.glob(os.path.join(tree, path)):
                        removed += 1
                        shutil.rmtree(doomed) if os.path.isdir(doomed) else os.remove(doomed)
        self.assertGreater(removed, 0, 'make removes nothing: the dry run found no rm')
        self.assertTrue(os.path.isfile(release), f'make removes {out}/')
        with open(release, 'rb') as kept, open(self.zips[0], 'rb') as made_zip:
            self.assertEqual(kept.read(), made_zip.read())
        if os.path.isdir(os.path.join(ARGS.source, '.git')):  # and git leaves it alone
            ignored = subprocess.run(['git', 'check-ignore', '-q', os.path.join(out, os.path.basename(release))],
                                     cwd=ARGS.source)
            self.assertEqual(ignored.returncode, 0, f'{out}/ is not ignored by git')


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    for name in ('maker', 'gauge-facts', 'dist', 'guide', 'source', 'wine-prefix', 'panel', 'linux-modules'):
        parser.add_argument('--' + name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
