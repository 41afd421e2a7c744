#!/usr/bin/env python3
"""gauge-facts as a program: bad command lines and facts files that only it
can judge (a reading's options as gauge-preview takes them, facts that
disagree with their module) get exit status 2 and one line on standard error
naming what is wrong; good ones write their file, and write it again only
when it changes."""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def run(*args):
    result = subprocess.run([ARGS.tool, *args], capture_output=True, text=True)
    return result.returncode, result.stdout, result.stderr


class GaugeFactsTool(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix='gauge_facts_')
        self.addCleanup(self.folder.cleanup)

    def facts(self, module, text):
        path = os.path.join(self.folder.name, module, 'facts.txt')
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
        return path

    def refused(self, args, message):
        status, out, err = run(*args)
        self.assertEqual((status, out), (2, ''), err)
        self.assertEqual(err, f'gauge-facts: {message}\n')

    def test_bad_command_lines(self):
        good = self.facts('VK_A', 'summary A.\npanel 10 10\n')
        for args, message in [
            ([], 'no command (check, panel, readings, flight, reference, version-resource or project-version; see --help)'),
            (['paint', good], "unknown command 'paint' (check, panel, readings, flight, reference, version-resource or project-version)"),
            (['check'], 'check wants one facts file or more'),
            (['check', good, '-o', 'x'], 'check writes nothing: no -o'),
            (['panel', good], 'panel wants -o FILE'),
            (['panel', good, '-o'], '-o needs an argument (see --help)'),
            (['reference', good, '-o', 'x'], 'reference wants MODULE FACTS'),
            (['version-resource', good, good, '-o', 'x'], 'version-resource wants one facts file or none'),
            (['version-resource', good], 'version-resource wants -o FILE'),
            (['project-version', '-o', 'x'], 'project-version writes nothing: no -o'),
            (['project-version', good], 'project-version takes no file'),
            (['check', good, '--sound', 'x'], '--sound goes with reference'),
            (['check', good, '--colour'], "unknown option '--colour' (see --help)"),
            (['check', os.path.join(self.folder.name, 'none.txt')],
             os.path.join(self.folder.name, 'none.txt') + ': cannot be read'),
        ]:
            with self.subTest(args=args):
                self.refused(args, message)

    def test_version_resource_takes_the_facts_and_the_projects_values(self):
        own = self.facts('VK_A', 'summary A.\npanel 10 10\nversion 3.1.4.1\nproduct A "Q" line\n')
        header = os.path.join(self.folder.name, 'version.h')
        status, out, err = run('project-version')
        self.assertEqual((status, err), (0, ''))
        project = out.strip()
        self.assertRegex(project, r'^\d+\.\d+\.\d+\.\d+$')
        self.assertNotEqual(project, '3.1.4.1')
        status, _, err = run('version-resource', own, '-o', header)
        self.assertEqual((status, err), (0, ''))
        with open(header, encoding='utf-8') as f:
            mine = f.read()
        self.assertIn('#define GAUGE_VERSION_NUMBERS 3,1,4,1\n', mine)
        self.assertIn('#define GAUGE_PRODUCT "A ""Q"" line"\n', mine)
        status, _, err = run('version-resource', '-o', header)
        self.assertEqual((status, err), (0, ''))
        with open(header, encoding='utf-8') as f:
            project_header = f.read()
        self.assertIn(f'#define GAUGE_VERSION "{project}"\n', project_header)
        company = re.search(r'(?m)^#define GAUGE_COMPANY (.*)$', project_header).group(1)
        self.assertIn(f'#define GAUGE_COMPANY {company}\n', mine)  # not given: the project's

    def test_help(self):
        status, out, err = run('--help')
        self.assertEqual((status, err), (0, ''))
        self.assertIn('gauge-facts reference MODULE FACTS', out)

    def test_a_reading_gauge_preview_would_refuse(self):
        bad = self.facts('VK_A', 'summary A.\npanel 10 10\n\nreading cold | --sett 561=0\n')
        self.refused(['check', bad], f"{bad}:4: unknown option '--sett' (--set, --click, --updates, --light)")
        bad = self.facts('VK_B', 'summary A.\npanel 10 10\nreading cold | --set 561\n')
        self.refused(['readings', bad, '-o', os.path.join(self.folder.name, 'r.txt')],
                     f"{bad}:3: --set wants TOKEN=VALUE, got '561'")
        self.assertFalse(os.path.exists(os.path.join(self.folder.name, 'r.txt')))

    def test_facts_that_disagree_with_the_module(self):
        module = os.path.join(ARGS.modules, ARGS.module + '.so')
        out = os.path.join(self.folder.name, 'page.md')
        # Facts that describe no variable at all, for a module that reads some.
        bare = self.facts(ARGS.module, 'summary A.\npanel 10 10\n')
        status, _, err = run('reference', module, bare, '-o', out)
        self.assertEqual(status, 2, err)
        self.assertRegex(err, rf'^gauge-facts: {bare}: no variable line for token \d+, which the gauge reads \([^)]*\)\n$')
        # Its own facts, and a variable it does not read.
        with open(os.path.join(ARGS.source, 'gauges', ARGS.module, 'facts.txt'), encoding='utf-8') as f:
            own = f.read()
        extra = self.facts(ARGS.module, own + 'variable 4000000000 | none | | 0 | 1\n')
        line = own.count('\n') + 1
        self.refused(['reference', module, extra, '-o', out],
                     f'{extra}:{line}: token 4000000000 is described, but the gauge reads it nowhere')
        self.assertFalse(os.path.exists(out))
        # Its own facts, and a key event it never sends.
        extra = self.facts(ARGS.module, own + 'event 4000000000 | nothing\n')
        self.refused(['reference', module, extra, '-o', out],
                     f'{extra}:{line}: key event 4000000000 is described, but the gauge sends it nowhere '
                     '(at its start, in a frame or from a click zone)')
        self.assertFalse(os.path.exists(out))

    def test_an_unchanged_file_is_left_as_it_is(self):
        a = self.facts('VK_A', 'summary A.\npanel 10 10\nreading one | --set 1=2\n')
        out = os.path.join(self.folder.name, 'readings.txt')
        self.assertEqual(run('readings', a, '-o', out)[0], 0)
        os.utime(out, (1000000000, 1000000000))
        self.assertEqual(run('readings', a, '-o', out)[0], 0)
        self.assertEqual(os.stat(out).st_mtime, 1000000000)
        with open(out, encoding='utf-8') as f:
            self.assertIn('VK_A | one | --set 1=2\n', f.read())


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--tool', required=True, help='gauge-facts')
    parser.add_argument('--modules', required=True, help='the built modules')
    parser.add_argument('--source', required=True, help='the source tree')
    ARGS, rest = parser.parse_known_args()
    # A gauge whose facts describe a variable: its module reads one.
    gauges = os.path.join(ARGS.source, 'gauges')
    for name in sorted(os.listdir(gauges)):
        with open(os.path.join(gauges, name, 'facts.txt'), encoding='utf-8') as f:
            if any(line.split()[:1] == ['variable'] for line in f):
                ARGS.module = name
                break
    else:
        raise SystemExit('no gauge reads a host variable')
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
