#!/usr/bin/env python3
"""gauge-panel --check on a made-up aircraft written as real aircraft are
(tests/panel/real_aircraft), installed in a simulator folder of its own: an
aircraft folder with two variants (a Windows-1252 panel.cfg and a UTF-16
one), module names with folders and "..", a gauge name with spaces, XML and
HTML gauges, a hidden window, a colour-only window, an RLE8 background and a
virtual-cockpit surface; a second aircraft whose panel is an alias of the
first's. Every gauge line is counted and named; a folder without panel.cfg
is a usage error. Run with the Linux panel on the .so modules and with the
Windows one under Wine on the .gau files.

make_sim() is shared with the page test of the same fixture."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None
PLANE, FLOAT = 'Vestrel Trainer', 'Vestrel Trainer Float'


def module_extension(modules):
    return '.gau' if any(n.endswith('.gau') for n in os.listdir(modules)) else '.so'


def make_sim(modules, fixture, root):
    """A simulator folder under `root` holding the fixture's aircraft in
    SimObjects/Airplanes and the modules its panels name: most in Gauges
    (some in folders of it, one with an accented name), one in the panel folder itself (named
    there with ".." from Gauges), two XML gauges (a .cab and a folder).
    Returns (sim folder, the airplanes folder)."""
    sim = os.path.join(root, 'Sim')
    planes = os.path.join(sim, 'SimObjects', 'Airplanes')
    shutil.copytree(fixture, planes)
    gauges = os.path.join(sim, 'Gauges')
    extension = module_extension(modules)

    def install(module, folder):
        os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(modules, module + extension), folder)
        bitmaps = os.path.join(modules, module + '.bitmaps')
        if os.path.isdir(bitmaps):
            shutil.copytree(bitmaps, os.path.join(folder, module + '.bitmaps'))

    # The modules the fixture's panel.cfg files name, where they name them.
    for module in ('VK_M362_Fuel', 'VK_Vestrel_GMeter', 'VK_M362_FuelSel', 'VK_M362_FuelPress'):
        install(module, gauges)
    install('VK_M362TempOlio', os.path.join(gauges, 'M\u00e9canique'))
    install('VK_Vestrel_CHT', os.path.join(gauges, 'Engine'))
    install('VK_M362_FlapLvr', os.path.join(planes, PLANE, 'panel'))
    os.makedirs(os.path.join(gauges, 'Cessna'))
    with open(os.path.join(gauges, 'Cessna', 'Clock.xml'), 'w') as xml:
        xml.write('<Gauge Name="Clock"/>\n')
    with open(os.path.join(gauges, 'Avionics.cab'), 'wb') as cab:
        cab.write(b'MSCF\0\0\0\0')
    return sim, planes


class RealAircraft(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run([ARGS.tool, '--help'], capture_output=True, timeout=300, check=True)
        cls.scratch = tempfile.mkdtemp(prefix='gauge_panel_real_aircraft_')
        cls.sim, cls.planes = make_sim(ARGS.modules, ARGS.fixture, cls.scratch)
        cls.extension = module_extension(ARGS.modules)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def check(self, *arguments):
        result = subprocess.run([ARGS.tool, '--check', *arguments], capture_output=True, text=True,
                                encoding='utf-8', timeout=300)
        return result.returncode, result.stdout.splitlines(), result.stderr

    def landplane_lines(self):
        folder = os.path.join(self.planes, PLANE, 'panel')
        cfg = os.path.join(folder, 'panel.cfg')
        gauges = os.path.join(self.sim, 'Gauges')
        return [
            f'{cfg}:23: gauge04: an XML gauge, not run by this bench ({os.path.join(gauges, "Cessna")})',
            f"{cfg}:24: gauge05: unknown module 'Radios': no Radios{self.extension} in {folder}, {gauges}",
            f"{cfg}:25: gauge06: unknown module '..\\..\\..\\..\\Outside': its name climbs out of every "
            f'folder searched ({folder}, {gauges})',
            f'{cfg}:40: gauge00: an XML gauge, not run by this bench ({os.path.join(gauges, "Avionics.cab")})',
            f'{cfg}:41: htmlgauge00: an HTML gauge, not run by this bench',
            f"{cfg}:50: [Views]: the simulator's views, not shown by this bench",
        ]

    def test_every_gauge_line_of_the_aircraft_is_counted_and_what_cannot_run_named(self):
        aircraft = os.path.join(self.planes, PLANE)
        status, lines, errors = self.check('--sim', self.sim, aircraft)
        self.assertEqual((status, errors), (1, ''))
        self.assertEqual(lines, [
            f'{aircraft}: [fltsim.0] (Vestrel Trainer): its panel is {os.path.join(aircraft, "panel")}',
            *self.landplane_lines(),
            '3 windows, 1 surface, 11 gauges: 2 problems, 5 notes'])

    def test_the_other_variant_is_a_utf16_panel_that_checks_clean(self):
        aircraft = os.path.join(self.planes, PLANE)
        status, lines, errors = self.check('--sim', self.sim, '--variant', '1', aircraft)
        self.assertEqual((status, errors), (0, ''))
        self.assertEqual(lines, [
            f'{aircraft}: [fltsim.1] (Vestrel Trainer IFR): its panel is {os.path.join(aircraft, "panel.ifr")}',
            '1 window, 0 surfaces, 1 gauge: no problems, 1 note'])
        status, _, errors = self.check('--sim', self.sim, '--variant', '2', aircraft)
        self.assertEqual(status, 2)
        self.assertIn('no [fltsim.2] (its variants: 0, 1)', errors)

    def test_an_alias_shows_the_panel_it_names_and_says_so(self):
        aircraft = os.path.join(self.planes, FLOAT)
        status, lines, errors = self.check('--sim', self.sim, aircraft)
        self.assertEqual((status, errors), (1, ''))
        self.assertEqual(lines[1], f'{os.path.join(aircraft, "panel", "panel.cfg")}:3: [fltsim] '
                                   f'alias=Vestrel Trainer\\panel: the panel of '
                                   f'{os.path.join(self.planes, PLANE, "panel")} is shown')
        self.assertEqual(lines[2:], self.landplane_lines() + ['3 windows, 1 surface, 11 gauges: 2 problems, 6 notes'])

    def test_a_folder_without_panel_cfg_or_a_panel_that_runs_nothing_cannot_pass(self):
        misnamed = os.path.join(self.scratch, 'misnamed')
        os.makedirs(misnamed)
        shutil.copy(os.path.join(self.planes, PLANE, 'panel', 'panel.cfg'), os.path.join(misnamed, 'panel.cfg.txt'))
        status, lines, errors = self.check(misnamed)
        self.assertEqual((status, lines), (2, []))
        self.assertIn(f'{misnamed}: no panel.cfg in it', errors)
        self.assertIn('is panel.cfg.txt meant to be panel.cfg?', errors)
        # A panel of XML gauges alone: notes, and the problem that nothing ran.
        xml_only = os.path.join(self.scratch, 'xml_only')
        os.makedirs(xml_only)
        with open(os.path.join(xml_only, 'panel.cfg'), 'w') as cfg:
            cfg.write('[Window00]\nsize_mm=100,100\ngauge00=Cessna!Clock, 0, 0, 50, 50\n')
        status, lines, _ = self.check('--sim', self.sim, xml_only)
        self.assertEqual(status, 1)
        self.assertEqual(lines[-1], '1 window, 0 surfaces, 1 gauge: 1 problem, 1 note')
        self.assertIn('no gauge of this panel runs on this bench', '\n'.join(lines))


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--tool', required=True, help='gauge-panel, or tools/gauge-panel-wine')
    parser.add_argument('--modules', required=True, help='the built modules (.so or .gau)')
    parser.add_argument('--fixture', required=True, help='tests/panel/real_aircraft')
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
