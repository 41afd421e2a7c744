#!/usr/bin/env python3
"""tools/new-gauge refuses what it cannot make with exit status 2 and one
line on standard error, and writes nothing then; --help explains it. (What
it makes, and that the build takes it, is make check-new-gauge's.)"""

import os
import subprocess
import sys
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
TOOL = os.path.join(ROOT, 'tools', 'new-gauge')


def run(*args):
    result = subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True)
    return result.returncode, result.stdout, result.stderr


def tree():
    """What lies in the gauges' folder and beside it, to see that nothing was written."""
    return sorted(os.listdir(os.path.join(ROOT, 'gauges'))), sorted(os.listdir(ROOT))


class NewGauge(unittest.TestCase):
    def test_refusals(self):
        existing = sorted(d for d in os.listdir(os.path.join(ROOT, 'gauges')) if not d.startswith('.'))[0]
        before = tree()
        for args, message in [
            ([], 'no NAME (see --help)'),
            (['9Lives'], "'9Lives' is no module name: a letter, then letters, digits and '_', at most 64"),
            (['VK-Dash'], "'VK-Dash' is no module name: a letter, then letters, digits and '_', at most 64"),
            (['V' * 65], f"'{'V' * 65}' is no module name: a letter, then letters, digits and '_', at most 64"),
            ([existing], f'gauges/{existing} exists already'),
            ([existing.lower()], f"gauges/{existing} differs from '{existing.lower()}' only in case (a Windows "
                                 "panel folder would not tell them apart)"),
            (['VK_A', 'VK_B'], "one NAME at a time, got 'VK_A' and 'VK_B'"),
            (['VK_A', '--like'], '--like needs a MODULE (see --help)'),
            (['VK_A', '--like', 'VK_Nowhere'], '--like VK_Nowhere: no gauge folder gauges/VK_Nowhere'),
            (['VK_A', '--colour'], "unknown option '--colour' (see --help)"),
        ]:
            with self.subTest(args=args):
                status, out, err = run(*args)
                self.assertEqual((status, out), (2, ''), err)
                self.assertEqual(err, f'new-gauge: {message}\n')
        self.assertEqual(tree(), before)

    def test_help(self):
        status, out, err = run('--help')
        self.assertEqual((status, err), (0, ''))
        self.assertIn('tools/new-gauge NAME --like MODULE', out)


if __name__ == '__main__':
    unittest.main(verbosity=2)
