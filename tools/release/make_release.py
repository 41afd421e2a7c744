#!/usr/bin/env python3
"""Writes the release for Windows users: one zip of the gauge modules (gauges/),
the Windows tools (tools/, stripped), the guide for Windows users (GUIDE.txt,
with Windows line ends), any further documents given, and SHA256SUMS, all in
one folder named after the product and version.

The zip is the same, byte for byte, for the same files: its entries are in a
fixed order with fixed times and permissions, and the tools are stripped of
everything that is not needed to run them.

  make_release.py --modules GAU... --tools EXE... --guide GUIDE.txt
                  [--reference INDEX.md --gauge-pages gauges/MODULE/reference.md...]
                  --version VERSION --out DIR

The reference for add-on makers goes into reference/: each gauge's page as
reference/MODULE.md, without the notes for whoever builds it (HTML comments),
and an entry page, reference/README.md, written from the template INDEX.md
(tools/release/reference.md): @PRODUCT@ and @VERSION@ as in the guide, @GAUGES@
a list of the gauges' pages, each with the first paragraph of its page, and
@MODULE@ the first gauge's module, for the example commands.
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

PRODUCT = 'VK cockpit gauges'
PREFIX = 'vk-cockpit-gauges'
STAMP = (1980, 1, 1, 0, 0, 0)  # the earliest time a zip entry can carry


def stripped(exe, folder, strip):
    """A copy of the program without symbols or debug information."""
    out = os.path.join(folder, os.path.basename(exe))
    # SOURCE_DATE_EPOCH: the time strip writes into the PE header, none.
    subprocess.run([strip, '--strip-all', '-o', out, exe], check=True, env=dict(os.environ, SOURCE_DATE_EPOCH='0'))
    with open(out, 'rb') as program:
        return program.read()


def gauge_page(path):
    """(module, the page as it goes into the zip, its first paragraph)."""
    module = os.path.basename(os.path.dirname(os.path.abspath(path)))
    with open(path, encoding='utf-8') as page:
        text = re.sub(r'<!--.*?-->\n*', '', page.read(), flags=re.S)
    paragraphs = [p.strip() for p in text.split('\n\n') if p.strip()]
    summary = next((' '.join(p.split()) for p in paragraphs if not p.startswith(('#', '|'))), '')
    return module, text, summary


def reference_index(template, pages, version):
    """The entry page of the reference from its template and the gauges' pages."""
    with open(template, encoding='utf-8') as index:
        text = index.read()
    listing = '\n'.join(f'- [{module}]({module}.md): {summary}' for module, _, summary in pages)
    return (text.replace('@PRODUCT@', PRODUCT).replace('@VERSION@', version).replace('@GAUGES@', listing)
            .replace('@MODULE@', pages[0][0] if pages else 'MyGauge'))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('--modules', nargs='+', required=True)
    parser.add_argument('--tools', nargs='+', required=True)
    parser.add_argument('--guide', required=True)
    parser.add_argument('--reference')
    parser.add_argument('--gauge-pages', nargs='*', default=[])
    parser.add_argument('--version', required=True)
    parser.add_argument('--out', required=True)
    parser.add_argument('--strip', default='i686-w64-mingw32-strip')
    args = parser.parse_args()

    root = f'{PREFIX}-{args.version}-win32'
    files = {}  # name inside the release folder -> bytes
    for module in args.modules:
        with open(module, 'rb') as gauge:
            files['gauges/' + os.path.basename(module)] = gauge.read()
    with tempfile.TemporaryDirectory() as scratch:
        for exe in args.tools:
            files['tools/' + os.path.basename(exe)] = stripped(exe, scratch, args.strip)
    with open(args.guide, encoding='utf-8') as guide:
        text = guide.read().replace('@PRODUCT@', PRODUCT).replace('@VERSION@', args.version)
    files['GUIDE.txt'] = text.replace('\r\n', '\n').replace('\n', '\r\n').encode('utf-8')
    pages = [gauge_page(page) for page in args.gauge_pages]
    for module, text, _ in pages:
        files[f'reference/{module}.md'] = text.encode('utf-8')
    if args.reference:
        files['reference/README.md'] = reference_index(args.reference, pages, args.version).encode('utf-8')
    sums = ''.join(f'{hashlib.sha256(data).hexdigest()}  {name}\n' for name, data in sorted(files.items()))
    files['SHA256SUMS'] = sums.encode()

    os.makedirs(args.out, exist_ok=True)
    target = os.path.join(args.out, root + '.zip')
    partial = target + '.partial'
    with zipfile.ZipFile(partial, 'w') as archive:
        for folder in sorted({name.split('/')[0] + '/' for name in files if '/' in name}):
            entry = zipfile.ZipInfo(f'{root}/{folder}', STAMP)
            entry.external_attr = (0o40755 << 16) | 0x10  # a folder, also to Windows
            entry.create_system = 3
            archive.writestr(entry, b'')
        for name in sorted(files):
            entry = zipfile.ZipInfo(f'{root}/{name}', STAMP)
            entry.external_attr = (0o100755 if name.endswith('.exe') else 0o100644) << 16
            entry.create_system = 3
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, files[name], compresslevel=9)
    os.replace(partial, target)
    print(target)


if __name__ == '__main__':
    sys.exit(main())
