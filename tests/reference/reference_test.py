#!/usr/bin/env python3
"""Each gauge's page of the reference, gauges/<module>/reference.md, is what
the build makes from its facts and its module (the build's reference folder):
a page that drifted from them, or a gauge without its page, fails with one
line naming it and the lines that differ. make writes the pages again."""

import argparse
import difflib
import os
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--source', required=True, help='the source tree')
    parser.add_argument('--made', required=True, help='the build\'s folder of pages, MODULE.md each')
    parser.add_argument('modules', nargs='+', help='every module the build makes')
    args = parser.parse_args()
    failed = 0
    for module in args.modules:
        page = os.path.join('gauges', module, 'reference.md')
        made = os.path.join(args.made, module + '.md')
        with open(made, encoding='utf-8') as f:
            wanted = f.read()
        try:
            with open(os.path.join(args.source, page), encoding='utf-8') as f:
                found = f.read()
        except FileNotFoundError:
            print(f'FAIL {page}: missing; the build made {made} (make writes it)')
            failed += 1
            continue
        if found == wanted:
            print(f'PASS {page}')
            continue
        failed += 1
        print(f'FAIL {page}: is not what the build makes from the facts and the module ({made}); make writes it again')
        for line in list(difflib.unified_diff(found.splitlines(), wanted.splitlines(), page, made, lineterm=''))[:20]:
            print('    ' + line)
    print(f'reference: {len(args.modules) - failed} pages as made, {failed} not')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
