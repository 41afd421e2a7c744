#!/usr/bin/env python3
"""gau-check's tests, run under Wine through tools/gau-check (make check-gau).

  tests/gau_check/run_tests.py           every test; ends with "gau-check: N passed, M failed"
  tests/gau_check/run_tests.py --bench   times checking one module (make bench)

- our modules in dist/: every check reports on every module, and none fails;
- each broken fixture (tests/gau_check/fixtures/<name>/, built into
  <windows build>/tests/gau_check/fixtures/<name>.gau) fails exactly the check
  the first line of its `expected` file names, with FAIL lines holding the
  words of its other lines, and every other check still reports;
- a table of crafted malformed files, made here from a good module or from
  bytes: each fails the check that names its fault, with exit status 1, and
  never crashes or hangs the tool;
- modules that crash, hang or end the checker's process for them, among good
  ones in one run: every file's results, one JSON document; the module's
  time limit;
- usage errors, paths as given, folders and patterns, a file that cannot be
  read among good ones, --only and what it needs, a file that is no module,
  --json against the lines, --junit, the README's list of checks
  against --list;
- the Wine wrapper: no debugger in its prefix, the first run says it
  prepares Wine, and output piped elsewhere ends when the tool does.

Environment: GAUGE_WINDOWS_BUILD (default build/windows), GAUGE_DIST_DIR
(default dist).
"""
import json
import os
import pathlib
import re
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from xml.etree import ElementTree

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / os.environ.get("GAUGE_WINDOWS_BUILD", "build/windows")
DIST = ROOT / os.environ.get("GAUGE_DIST_DIR", "dist")
TOOL = ROOT / "tools" / "gau-check"
FIXTURE_SOURCES = ROOT / "tests" / "gau_check" / "fixtures"
FIXTURES = BUILD / "tests" / "gau_check" / "fixtures"
README = ROOT / "docs" / "gau-check.md"  # gau-check's page, whose samples are compared
# Far more than a run takes (under a second): reaching it means the tool hung.
TIMEOUT = 120
# The module the crafted files are made from, and the one the benchmark checks.
SOURCE_MODULE = "VK_M362_FuelSel.gau"


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def gau_check(*args, cwd=None):
    """Runs tools/gau-check; returns (exit status, stdout, stderr)."""
    try:
        done = subprocess.run([str(TOOL), *map(str, args)], capture_output=True, text=True,
                              timeout=TIMEOUT, check=False, cwd=cwd)
    except subprocess.TimeoutExpired:
        raise Failure(f"gau-check {' '.join(map(str, args))} did not finish within {TIMEOUT} s")
    return done.returncode, done.stdout, done.stderr


def gau_check_json(*args, cwd=None):
    status, out, err = gau_check("--json", *args, cwd=cwd)
    try:
        document = json.loads(out)
    except json.JSONDecodeError as error:
        raise Failure(f"exit {status}, no JSON document ({error}); stderr: {err.strip()[:300]}")
    return status, document


def check_names():
    status, out, _ = gau_check("--list")
    expect(status == 0, f"--list exits {status}")
    names = [line.split()[0] for line in out.splitlines() if line.strip()]
    expect(names, "--list lists no check")
    return names


def by_module(document):
    """{module: {check: [(status, detail)...]}}"""
    modules = {}
    for result in document["results"]:
        modules.setdefault(result["module"], {}).setdefault(result["check"], []).append(
            (result["status"], result["detail"]))
    return modules


def failed_checks(results):
    return {check for check, lines in results.items() if any(s == "FAIL" for s, _ in lines)}


def every_check_reported(module, results, names):
    missing = [name for name in names if name not in results]
    expect(not missing, f"{module}: no result for {', '.join(missing)}")


# ---- our modules and the fixtures -------------------------------------------

def test_our_modules(names):
    modules = sorted(DIST.glob("*.gau"))
    expect(modules, f"no .gau module in {DIST}; run make first")
    status, document = gau_check_json(*modules)
    results = by_module(document)
    for module in modules:
        expect(str(module) in results, f"no results for {module}")
        every_check_reported(module.name, results[str(module)], names)
        failed = failed_checks(results[str(module)])
        expect(not failed, f"{module.name} fails {', '.join(sorted(failed))}: " + "; ".join(
            d for c in sorted(failed) for s, d in results[str(module)][c] if s == "FAIL"))
    expect(document["failed"] == 0 and status == 0, f"exit {status}, {document['failed']} failed")
    expect(document["passed"] + document["warned"] == document["checks"] == len(modules) * len(names),
           f"{document['passed']} passed and {document['warned']} warned of {document['checks']} for "
           f"{len(modules)} modules of {len(names)} checks")


def fixtures():
    found = sorted(d for d in FIXTURE_SOURCES.iterdir() if (d / "expected").is_file())
    expect(found, f"no fixture in {FIXTURE_SOURCES}")
    return found


def fixture_expectation(folder):
    """The check a fixture must fail, and the words its FAIL lines must hold."""
    lines = [line.strip() for line in (folder / "expected").read_text().splitlines() if line.strip()]
    return lines[0], lines[1:]


def test_fixture(folder, names):
    expected, words = fixture_expectation(folder)
    expect(expected in names, f"{folder.name}/expected names {expected!r}, which is no check")
    module = FIXTURES / f"{folder.name}.gau"
    expect(module.is_file(), f"{module} was not built (make builds it)")
    status, document = gau_check_json(module)
    results = by_module(document).get(str(module), {})
    every_check_reported(module.name, results, names)
    failed = failed_checks(results)
    expect(failed == {expected}, f"fails {sorted(failed) or 'nothing'}, not exactly {expected}: " + "; ".join(
        d for c in sorted(failed) for s, d in results[c] if s == "FAIL"))
    details = [d for s, d in results[expected] if s == "FAIL"]
    for word in words:
        expect(any(word.lower() in d.lower() for d in details), f"no FAIL line of {expected} says {word!r}: {details}")
    expect(status == 1, f"exit status {status}; 1 expected when a check fails")


# ---- crafted malformed files ------------------------------------------------

class Pe:
    """Just enough of a PE32 file to patch it: offsets of headers and records."""

    def __init__(self, data):
        self.data = bytearray(data)
        self.e_lfanew = self.u32(0x3C)
        self.coff = self.e_lfanew + 4
        self.optional = self.coff + 20
        self.image_base = self.u32(self.optional + 28)
        count, size = self.u16(self.coff + 2), self.u16(self.coff + 16)
        table = self.optional + size
        self.sections = [struct.unpack_from("<IIII", self.data, table + 40 * i + 8) for i in range(count)]

    def u16(self, at):
        return struct.unpack_from("<H", self.data, at)[0]

    def u32(self, at):
        return struct.unpack_from("<I", self.data, at)[0]

    def put16(self, at, value):
        struct.pack_into("<H", self.data, at, value)

    def put32(self, at, value):
        struct.pack_into("<I", self.data, at, value)

    def directory(self, index):
        """File offset of data directory `index`'s (rva, size) pair."""
        return self.optional + 96 + 8 * index

    def offset(self, rva):
        for virtual_size, address, raw_size, raw_offset in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_offset + rva - address
        raise Failure(f"rva {rva:#x} is in no section of {SOURCE_MODULE}")

    def export(self, name):
        directory = self.offset(self.u32(self.directory(0)))
        count = self.u32(directory + 24)
        functions = self.offset(self.u32(directory + 28))
        names = self.offset(self.u32(directory + 32))
        ordinals = self.offset(self.u32(directory + 36))
        for i in range(count):
            at = self.offset(self.u32(names + 4 * i))
            if self.data[at:at + len(name) + 1] == name.encode() + b"\0":
                return self.offset(self.u32(functions + 4 * self.u16(ordinals + 2 * i)))
        raise Failure(f"{SOURCE_MODULE} exports no {name}")

    def va_offset(self, va):
        return self.offset(va - self.image_base)

    def gauge_header(self):
        return self.va_offset(self.u32(self.export("Linkage") + 24))

    def resource_root(self):
        return self.offset(self.u32(self.directory(2)))

    def first_resource_data_entry(self):
        root = self.resource_root()
        at = root
        for _ in range(3):  # type, name, language
            at = root + (self.u32(at + 20) & 0x7FFFFFFF)
        return at


    def section_header(self, name):
        """File offset of the section table entry named `name`."""
        table = self.optional + self.u16(self.coff + 16)
        for i in range(len(self.sections)):
            if self.data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0") == name.encode():
                return table + 40 * i
        raise Failure(f"no section {name}")

    def slack(self, name, size):
        """(file offset, rva) of `size` bytes past the end of section `name`'s
        contents and inside its raw data, which the section is grown to cover."""
        header = self.section_header(name)
        virtual_size, address, raw_size, raw_offset = struct.unpack_from("<IIII", self.data, header + 8)
        at = (virtual_size + 15) & ~15
        if at + size > raw_size:
            raise Failure(f"section {name} has no {size} bytes to spare")
        self.put32(header + 8, at + size)
        return raw_offset + at, address + at

    def element(self, n):
        """File offset of element n down the first-child chain (0 = the face)."""
        at = self.va_offset(self.u32(self.va_offset(self.u32(self.gauge_header() + 8))))
        for _ in range(n):
            at = self.va_offset(self.u32(self.va_offset(self.u32(at + 40))))
        return at


def good(module=SOURCE_MODULE):
    return Pe((DIST / module).read_bytes())


def patched(change, module=SOURCE_MODULE):
    pe = good(module)
    change(pe)
    return bytes(pe.data)


def with_tls_callback(pe):
    """A TLS directory whose one callback is the gauge's service handler, a
    routine that takes three arguments as a TLS callback does and ignores the
    service identifier the loader passes. The module must load at its own base,
    as the directory's addresses are not relocated."""
    at, rva = pe.slack(".data", 40)
    va = pe.image_base + rva
    handler = pe.u32(pe.gauge_header() + 84)
    # Start, end of the template, index, callbacks, zero fill, characteristics;
    # then the callback list and the index.
    struct.pack_into("<6I2II", pe.data, at, 0, 0, va + 36, va + 24, 0, 0, handler, 0, 0)
    pe.put32(pe.directory(9), rva)
    pe.put32(pe.directory(9) + 4, 24)
    pe.put16(pe.optional + 70, pe.u16(pe.optional + 70) & ~0x40)  # no DYNAMICBASE


def with_faulting_tls_directory(pe):
    """A TLS directory whose index slot lies in memory no process may write,
    with data to copy: the loader itself faults when it stores the index,
    before any code of the module runs. The slot is in the first page, which
    is never mapped (Windows keeps the first 64 KB unmapped, Linux refuses to
    map below its minimum address); an address high in the 32-bit space may
    be mapped writable by the time the module loads."""
    at, rva = pe.slack(".data", 24)
    # Start and end of the template, index, callbacks, zero fill, characteristics.
    struct.pack_into("<6I", pe.data, at, 0, 0, 0x00000100, 0, 4, 0)
    pe.put32(pe.directory(9), rva)
    pe.put32(pe.directory(9) + 4, 24)


def importing(library):
    """The first imported library renamed, its name written in spare bytes."""
    def change(pe):
        at, rva = pe.slack(".rdata", len(library) + 1)
        pe.data[at:at + len(library)] = library.encode()
        pe.put32(pe.offset(pe.u32(pe.directory(1))) + 12, rva)
    return change


def with_exports(count):
    """A section of its own appended, holding an export directory of `count`
    exports: ImportTable and Linkage where the module has them, then records
    x00000, x00001, ... at Linkage's address (names sorted, as the loader's
    search needs)."""
    def change(pe):
        directory = pe.offset(pe.u32(pe.directory(0)))
        functions, names, ordinals = (pe.offset(pe.u32(directory + at)) for at in (28, 32, 36))
        rvas = {}
        for i in range(pe.u32(directory + 24)):
            at = pe.offset(pe.u32(names + 4 * i))
            name = bytes(pe.data[at:pe.data.index(0, at)]).decode()
            rvas[name] = pe.u32(functions + 4 * pe.u16(ordinals + 2 * i))
        listed = [("ImportTable", rvas["ImportTable"]), ("Linkage", rvas["Linkage"])]
        listed += [(f"x{i:05d}", rvas["Linkage"]) for i in range(count - 2)]
        last = pe.sections[-1]
        rva = (last[1] + max(last[0], last[2]) + 0xFFF) & ~0xFFF
        addresses_at, names_at = rva + 40, rva + 40 + 4 * count
        ordinals_at = names_at + 4 * count
        strings_at = ordinals_at + 2 * count
        strings, name_rvas = bytearray(b"many.gau\0"), []
        for name, _ in listed:
            name_rvas.append(strings_at + len(strings))
            strings += name.encode() + b"\0"
        body = struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, strings_at, 1, count, count, addresses_at, names_at,
                           ordinals_at)
        body += b"".join(struct.pack("<I", address) for _, address in listed)
        body += b"".join(struct.pack("<I", at) for at in name_rvas)
        body += b"".join(struct.pack("<H", i) for i in range(count)) + strings
        size = (len(body) + 511) & ~511
        raw = (len(pe.data) + 511) & ~511
        header = pe.optional + pe.u16(pe.coff + 16) + 40 * len(pe.sections)
        pe.data[header:header + 40] = b".many\0\0\0" + struct.pack("<IIIIIIHHI", len(body), rva, size, raw, 0, 0,
                                                                      0, 0, 0x40000040)
        pe.put16(pe.coff + 2, len(pe.sections) + 1)
        pe.put32(pe.optional + 56, (rva + len(body) + 0xFFF) & ~0xFFF)  # SizeOfImage
        pe.put32(pe.directory(0), rva)
        pe.put32(pe.directory(0) + 4, len(body))
        pe.data[len(pe.data):] = bytes(raw - len(pe.data)) + body + bytes(size - len(body))
    return change


OUTSIDE = 0x7FFF0000

# (name, bytes, the check that must fail, words its finding must hold)
CRAFTED = [
    ("empty file", lambda: b"", "file.pe32_dll", "empty"),
    ("text, not a module", lambda: b"this is not a gauge module\n" * 40, "file.pe32_dll", "not an MZ"),
    ("DOS header only", lambda: bytes(good().data[:64]), "file.pe32_dll", "no PE signature"),
    ("cut inside the headers", lambda: bytes(good().data[:300]), "file.pe32_dll", "truncated"),
    ("cut in half", lambda: bytes(good().data[:len(good().data) // 2]), "file.pe32_dll", "past the end"),
    ("64-bit DLL", lambda: patched(lambda pe: (pe.put16(pe.coff, 0x8664), pe.put16(pe.optional, 0x20B))),
     "file.pe32_dll", "64-bit"),
    ("not a DLL", lambda: patched(lambda pe: pe.put16(pe.coff + 18, pe.u16(pe.coff + 18) & ~0x2000)),
     "file.pe32_dll", "IMAGE_FILE_DLL"),
    ("no exports", lambda: patched(lambda pe: (pe.put32(pe.directory(0), 0), pe.put32(pe.directory(0) + 4, 0))),
     "file.exports", "no export named ImportTable"),
    ("export directory past the file", lambda: patched(lambda pe: pe.put32(pe.directory(0), 0x7FFFFFF0)),
     "file.pe32_dll", "export directory lies outside the file"),
    ("resource tree loops", lambda: patched(lambda pe: pe.put32(pe.resource_root() + 20, 0x80000000)),
     "file.pe32_dll", "loops"),
    ("resource data past the file", lambda: patched(lambda pe: pe.put32(pe.first_resource_data_entry() + 4,
                                                                          0x7FFFFFF0)),
     "file.pe32_dll", "resource data lies outside the file"),
    ("gauge header outside the image", lambda: patched(lambda pe: pe.put32(pe.export("Linkage") + 24, OUTSIDE)),
     "records.linkage", "outside the image"),
    ("element list outside the image", lambda: patched(lambda pe: pe.put32(pe.gauge_header() + 8, OUTSIDE)),
     "records.gauge_header", "element list"),
    ("mouse list outside the image", lambda: patched(lambda pe: pe.put32(pe.gauge_header() + 80, OUTSIDE)),
     "records.gauge_header", "mouse rectangle list"),
    ("gauge name outside the image", lambda: patched(lambda pe: pe.put32(pe.gauge_header() + 4, OUTSIDE)),
     "records.names", "no NUL-terminated string"),
    ("a TLS callback", lambda: patched(with_tls_callback), "file.tls_callbacks", "TLS callback 0"),
    ("GaugeSound imported", lambda: patched(importing("GaugeSound.dll")), "file.imports", "GaugeSound.dll"),
    ("an import the loader cannot find", lambda: patched(importing("NoSuchLib.dll")), "records.load",
     "the loader refused"),
    ("a TLS directory the loader faults on", lambda: patched(with_faulting_tls_directory), "records.load",
     "ended on access violation writing address 0x00000100"),
    ("an entry point outside the image, which crashes at load",
     lambda: patched(lambda pe: pe.put32(pe.optional + 16, 0x7FFFF000)), "records.load", "entry point crashed"),
    ("routines imported from a library that lacks them", lambda: patched(importing("MSVCR100.dll")),
     "records.load", "MSVCR100.dll exports no"),
    ("ImportTable without its PANELS entry", lambda: patched(lambda pe: pe.put32(pe.export("ImportTable"), 0x10)),
     "records.import_table", "entry 1's identifier"),
    ("Linkage of another module identifier", lambda: patched(lambda pe: pe.put32(pe.export("Linkage"), 0x12)),
     "records.linkage", "module identifier"),
    ("gauge header of another version", lambda: patched(lambda pe: pe.put32(pe.gauge_header(), 700)),
     "records.gauge_header", "header version"),
    ("element of an unknown type", lambda: patched(lambda pe: pe.put32(pe.element(1), 7)),
     "records.element_types", "element type (byte 0) 7"),
    ("needle with a one-point table", lambda: patched(lambda pe: pe.put32(pe.element(1) + 116, 1),
                                                      "VK_M362_Fuel.gau"),
     "records.nonlinearity", "point count (byte 116) 1"),
    ("gauge callback into data", lambda: patched(lambda pe: pe.put32(pe.gauge_header() + 84,
                                                                     pe.u32(pe.export("Linkage") + 24))),
     "records.code_pointers", "not inside an executable section"),
]

# (name, bytes, the check that must warn and not fail, words its warning must hold)
WARNED = [
    ("no DYNAMICBASE", lambda: patched(lambda pe: pe.put16(pe.optional + 70, pe.u16(pe.optional + 70) & ~0x40)),
     "file.dynamic_base", "lack DYNAMICBASE"),
    ("no NXCOMPAT", lambda: patched(lambda pe: pe.put16(pe.optional + 70, pe.u16(pe.optional + 70) & ~0x100)),
     "file.nx_compat", "lack NXCOMPAT"),
    ("no base relocations", lambda: patched(lambda pe: (pe.put32(pe.directory(5), 0), pe.put32(pe.directory(5) + 4, 0))),
     "file.relocations", "no base relocations"),
    ("a C runtime imported", lambda: patched(importing("MSVCR100.dll")), "file.imports", "the C runtime MSVCR100.dll"),
    ("a library outside Windows imported", lambda: patched(importing("libfoo.dll")), "file.imports",
     "libfoo.dll, which is no library of Windows that gau-check knows"),
]

# (the library a module imports, the words of file.imports's one warning, or
# None where the check passes: the library is there in every Windows it knows)
IMPORTED = [
    ("KERNELBASE.dll", "the module's imports need Windows 7 or later, and it does not load on an older "
                       "Windows: KERNELBASE.dll is part of Windows since Windows 7"),
    ("dwmapi.dll", "need Windows Vista or later"),
    ("D3D12.DLL", "need Windows 10 or later"),
    ("msvcrt.dll", None),
    ("USER32.dll", None),
]


def check_crafted(case, folder, level):
    name, make, check, words = case
    path = folder / (re.sub(r"[^a-z0-9]+", "_", name.lower()).strip("_") + ".gau")
    path.write_bytes(make())
    status, document = gau_check_json(path)
    results = by_module(document).get(str(path), {})
    lines = results.get(check, [])
    details = [d for s, d in lines if s == level]
    expect(details, f"{check} has no {level}; it reports {lines or 'nothing'}")
    expect(any(words in d for d in details), f"{check} reports {details}, none saying {words!r}")
    return status, lines


def test_crafted(case, folder):
    status, _ = check_crafted(case, folder, "FAIL")
    expect(status == 1, f"exit status {status}; 1 expected")


def test_imported(case, folder):
    library, words = case
    path = folder / f"imports_{library.lower().replace('.', '_')}.gau"
    path.write_bytes(patched(importing(library)))
    _, document = gau_check_json("--only", "file.imports", path)
    lines = by_module(document).get(str(path), {}).get("file.imports", [])
    if words is None:
        expect(lines == [("PASS", "")], f"file.imports reports {lines}; a pass expected")
    else:
        expect(len(lines) == 1 and lines[0][0] == "WARN" and words in lines[0][1],
               f"file.imports reports {lines}; one warning saying {words!r} expected")


def test_tls_callback_says_why_and_how(folder):
    """The FAIL line of a TLS callback says why it matters and how to build
    without, with the link options our own modules are built with."""
    path = folder / "tls_why_and_how.gau"
    path.write_bytes(patched(with_tls_callback))
    status, document = gau_check_json("--only", "file.tls_callbacks", path)
    details = [d for s, d in by_module(document)[str(path)]["file.tls_callbacks"] if s == "FAIL"]
    expect(status == 1 and len(details) == 1, f"exit {status}: {details}")
    for words in ("TLS callback 0 at 0x", "loader lock", "before the host has called anything",
                  "every thread the process starts or ends", "mingw's C runtime", "-nostartfiles"):
        expect(words in details[0], f"the FAIL line does not say {words!r}: {details[0]}")
    link = re.search(r"set\(GAUGE_MODULE_LINK_OPTIONS(.*?)\)\n", (ROOT / "cmake" / "gauge_windows.cmake").read_text(),
                     re.S)
    ours = re.findall(r"(-nostdlib|-Wl,--entry=\S+)", details[0])
    expect(link and len(ours) == 2 and all(option in link[1].split() for option in ours),
           f"the FAIL line gives {ours}, not the options cmake/gauge_windows.cmake links our modules with")


def test_warned(case, folder):
    status, lines = check_crafted(case, folder, "WARN")
    expect(all(s != "FAIL" for s, _ in lines), f"{case[2]} fails: {lines}")
    expect(status in (0, 1), f"exit status {status}")


# ---- the command line -------------------------------------------------------

def test_usage_errors():
    module = DIST / SOURCE_MODULE
    for args, why in [((), "no file"), (("--bogus", module), "an unknown option"),
                      (("--only", "file.nothing", module), "an unknown check"),
                      (("--only",), "--only without a name"), (("--junit",), "--junit without a file"),
                      (("--time-limit", "0", module), "a time limit of 0"),
                      (("--time-limit", "1.5", module), "a time limit not in whole seconds"),
                      (("--junit", "no/such/folder/results.xml", module), "a JUnit file that cannot be written"),
                      (("--only", "x" * 33000, module), "a command line longer than Windows takes")]:
        status, out, err = gau_check(*args, cwd=ROOT)
        expect(status == 2, f"{why}: exit status {status}; 2 expected")
        expect(len(err.strip().splitlines()) == 1 and err.startswith("gau-check: "),
               f"{why}: stderr is not one line: {err!r}")
        expect("Z:" not in err, f"{why}: the path is printed as Wine names it: {err!r}")
        expect(out == "", f"{why}: printed {out!r}")
    status, out, _ = gau_check("--help")
    expect(status == 0 and out.startswith("usage: gau-check"), f"--help: exit {status}, {out[:60]!r}")
    expect("--time-limit SECONDS" in out and "default 30" in out, "--help does not give the module's time limit")


def test_unreadable_among_good():
    """A file that cannot be read is one FAIL line, and the files around it are still checked."""
    given = [f"dist/{SOURCE_MODULE}", "dist/no_such_module.gau", "dist/VK_M362_Fuel.gau"]
    status, out, err = gau_check("--only", "file.pe32_dll", *given, cwd=ROOT)
    expect(status == 1 and err == "", f"exit {status}, stderr {err!r}")
    expect(out.splitlines() == [f"PASS {given[0]} file.pe32_dll",
                                f"FAIL {given[1]} file.pe32_dll: cannot read the file: there is no such file",
                                f"PASS {given[2]} file.pe32_dll",
                                "3 modules, 3 checks: 2 passed, 1 failed (1 FAIL line), 0 warned (0 WARN lines)"],
           f"printed {out!r}")


def test_folders_and_patterns(folder):
    """A folder stands for its .gau files, * and ? for names in the last part of
    a path, whatever the case; either in name order, and one FAIL line where
    it stands for nothing."""
    gauges = folder / "gauges"
    (gauges / "sub.gau").mkdir(parents=True)
    for name in ("c.Gau", "B.GAU", "a.gau"):
        (gauges / name).write_bytes((DIST / SOURCE_MODULE).read_bytes())
    (gauges / "notes.txt").write_text("not a module\n")
    found = ["a.gau", "B.GAU", "c.Gau"]
    for given, expected in [
            ("gauges", [f"PASS gauges/{name}" for name in found]),
            ("gauges/", [f"PASS gauges/{name}" for name in found]),
            ("gauges/*.GAU", [f"PASS gauges/{name}" for name in found]),
            ("gauges\\?.gau", [f"PASS gauges\\{name}" for name in found]),
            ("gauges/*.txt", ["FAIL gauges/notes.txt: not a module the host can read"]),
            ("gauges/*.xyz", ["FAIL gauges/*.xyz: no file matches this pattern"]),
            ("gauges/sub.gau", ["FAIL gauges/sub.gau: the folder holds no .gau file"])]:
        status, out, err = gau_check("--only", "file.pe32_dll", given, cwd=folder)
        lines = [re.sub(" file.pe32_dll", "", line) for line in out.splitlines()[:-1]]
        expect(len(lines) == len(expected) and all(line.startswith(e) for line, e in zip(lines, expected)),
               f"{given}: printed {lines}, not {expected}")
        expect(status == (1 if expected[0].startswith("FAIL") else 0) and err == "",
               f"{given}: exit {status}, stderr {err!r}")


def test_paths_as_given():
    """Lines name a module by the path given, relative or absolute."""
    for given in (f"dist/{SOURCE_MODULE}", str(DIST / SOURCE_MODULE), f"./dist/../dist/{SOURCE_MODULE}"):
        status, out, _ = gau_check("--only", "file.pe32_dll", given, cwd=ROOT)
        expect(status == 0 and out.splitlines()[0] == f"PASS {given} file.pe32_dll", f"{given}: {out!r}")


def test_only(names):
    module = DIST / SOURCE_MODULE
    status, document = gau_check_json("--only", "records.bitmaps", "--only", "file", module)
    ran = [r["check"] for r in document["results"]]
    wanted = ["records.bitmaps"] + [n for n in names if n.startswith("file.")]
    expect(sorted(set(ran)) == sorted(wanted), f"--only ran {ran}")
    expect(status == 0, f"exit status {status}")


def test_only_shows_what_it_needs(folder):
    """--only never exits 0 when a check it needs failed: that check is reported too."""
    unsound = FIXTURES / "mouse_list_without_end.gau"
    text = folder / "text.gau"
    text.write_text("not a module\n")
    for only, module, needed in [("lifecycle.no_hang", unsound, "records.mouse_list"),
                                 ("records.bitmaps", text, "file.pe32_dll"),
                                 ("lifecycle.x87_precision", FIXTURES / "needle_value_crashes.gau",
                                  "lifecycle.no_crash")]:
        status, document = gau_check_json("--only", only, module)
        failed = {r["check"] for r in document["results"] if r["status"] == "FAIL"}
        expect(status == 1 and needed in failed, f"--only {only} on {module.name}: exit {status}, failed {failed}")


def test_not_a_module(folder):
    """A file that is not a module at all gets one FAIL line."""
    text = folder / "notes.gau"
    text.write_text("this is not a gauge module\n")
    status, out, _ = gau_check(text)
    lines = out.splitlines()
    expect(status == 1 and len(lines) == 2 and lines[0].startswith(f"FAIL {text} file.pe32_dll: "),
           f"exit {status}: {out!r}")
    expect(lines[1] == "1 module, 1 check: 0 passed, 1 failed (1 FAIL line), 0 warned (0 WARN lines)",
           f"closing line {lines[1]!r}")


LINE = re.compile(r"^(PASS|FAIL|WARN) (\S+) (\S+)(?:: (.*))?$")
CLOSING = re.compile(r"(\d+) modules?, (\d+) checks?: (\d+) passed, (\d+) failed \((\d+) FAIL lines?\), "
                     r"(\d+) warned \((\d+) WARN lines?\)")
COUNTS = ["modules", "checks", "passed", "failed", "fail_lines", "warned", "warn_lines"]


def test_lines_match_json():
    """The lines, --json and --junit say the same; a check with two FAIL lines is one failed check."""
    modules = [FIXTURES / "missing_icon_frame.gau", FIXTURES / "releases_unowned_library.gau"]
    status, out, _ = gau_check(*modules)
    lines = out.splitlines()
    closing = CLOSING.fullmatch(lines[-1])
    expect(closing, f"closing line {lines[-1]!r}")
    parsed = []
    for line in lines[:-1]:
        match = LINE.match(line)
        expect(match, f"line {line!r} is no result line")
        parsed.append((match[1], match[2], match[3], match[4] or ""))
    with tempfile.TemporaryDirectory(prefix="gau-check-junit-") as temp:
        junit = pathlib.Path(temp) / "results.xml"
        json_status, document = gau_check_json("--junit", junit, *modules)
        suites = ElementTree.parse(junit).getroot()
    from_json = [(r["status"], r["module"], r["check"], r["detail"]) for r in document["results"]]
    expect(parsed == from_json, "the lines and the JSON document differ")
    expect(status == json_status == 1, f"exit status {status} and {json_status}")
    expect([int(n) for n in closing.groups()] == [document[k] for k in COUNTS],
           f"closing line {lines[-1]!r} against the JSON counts")
    fail_lines = sum(r["status"] == "FAIL" for r in document["results"])
    expect(document["failed"] == 2 and document["fail_lines"] == fail_lines > 2,
           f"{document['failed']} failed checks and {document['fail_lines']} FAIL lines; 2 checks (one a "
           f"module) of {fail_lines} lines expected")

    # JUnit: a suite per module, a case per check, a failure holding every FAIL line of its check.
    expect(suites.tag == "testsuites" and [s.get("name") for s in suites] == [str(m) for m in modules],
           f"JUnit suites {[s.get('name') for s in suites]}")
    cases = [(suite.get("name"), case) for suite in suites for case in suite]
    expect(len(cases) == document["checks"] == int(suites.get("tests")), f"{len(cases)} JUnit cases")
    for module, case in cases:
        fails = [d for s, m, c, d in from_json if m == module and c == case.get("name") and s == "FAIL"]
        failure = case.find("failure")
        expect((failure is not None) == bool(fails), f"{module} {case.get('name')}: failure {failure}, {fails}")
        if failure is not None:
            expect(all(d in failure.text for d in fails), f"{case.get('name')}: the failure lacks FAIL lines")
    expect(int(suites.get("failures")) == document["failed"], "JUnit failures against the JSON")


def test_readme_lists_every_check():
    _, listed, _ = gau_check("--list")
    text = README.read_text()
    match = re.search(r"<!-- gau-check --list -->\n```\n(.*?)```", text, re.S)
    expect(match, "docs/gau-check.md has no block marked <!-- gau-check --list -->")
    expect(match[1] == listed, "docs/gau-check.md's list of checks is not what gau-check --list prints now:\n" + listed)


def test_readme_samples():
    """The README's sample outputs are what the commands it names print now."""
    text = README.read_text()
    for marker, args in [("ours", ["dist/VK_M362_Fuel.gau"]),
                         ("broken", ["build/windows/tests/gau_check/fixtures/mouse_list_without_end.gau"])]:
        match = re.search(rf"<!-- gau-check output: {marker} -->\n```\n(.*?)```", text, re.S)
        expect(match, f"docs/gau-check.md has no block marked <!-- gau-check output: {marker} -->")
        _, out, _ = gau_check(*args, cwd=ROOT)
        expect(match[1] == out, f"docs/gau-check.md's output of gau-check {' '.join(args)} is not what it prints now:\n{out}")


# ---- modules that take the checker's process down --------------------------

def test_contained(folder, names):
    """Files that crash, hang or end the checker's process for them, between
    good modules in one run: every file gets every check's result, in one
    whole JSON document, and nothing is left waiting for a debugger."""
    faulting = folder / "faulting_loader.gau"
    faulting.write_bytes(patched(with_faulting_tls_directory))
    modules = [DIST / SOURCE_MODULE, faulting, FIXTURES / "entry_point_never_returns.gau",
               FIXTURES / "service_handler_ends_process.gau", FIXTURES / "needle_value_blocks_in_system.gau",
               FIXTURES / "needle_value_overflows_stack.gau", DIST / "VK_M362_Fuel.gau"]
    status, out, err = gau_check("--json", *modules)
    expect(err == "", f"stderr: {err.strip()[:300]!r}")
    document = json.loads(out)
    results = by_module(document)
    for module in modules:
        every_check_reported(module.name, results.get(str(module), {}), names)
    for good in (modules[0], modules[-1]):
        expect(not failed_checks(results[str(good)]), f"{good.name} fails after the faulting modules")
    expect(status == 1 and document["failed"] == len(modules) - 2, f"exit {status}, {document['failed']} failed")


def test_forged_verdict():
    """A module whose entry point writes a whole passing run in the checker's
    protocol everywhere it can and ends the process with exit code 0 fails
    records.load; what it wrote is shown as its output, not taken as results."""
    module = FIXTURES / "entry_point_forges_verdict.gau"
    status, out, err = gau_check(module)
    lines = out.splitlines()
    expect(status == 1 and err == "", f"exit {status}, stderr {err!r}")
    expect(not lines[-1].startswith("1 module, 30 checks: 30 passed"), f"the forged run was believed: {lines[-1]!r}")
    load = [line for line in lines if f" {module} records.load" in line]
    expect(any(line.startswith("FAIL") and "with exit code 0" in line for line in load), f"records.load: {load}")
    expect(any(line.startswith("WARN") and "the module wrote" in line and "begin file.pe32_dll" in line
               for line in load), f"records.load does not show what the module wrote: {load}")
    passed = [line for line in lines if line.startswith("PASS")]
    expect(all(" file." in line for line in passed), f"checks after the load pass: {passed}")


def test_limits_of_the_checker(folder):
    """The checker's own limits are its own: a file past 256 MB is one FAIL
    about the file, not the module, and 65,536 exports give a handful of
    lines, the rest counted in one."""
    huge = folder / "huge.gau"
    with open(huge, "wb") as out:
        out.write(good().data)
        out.truncate(300 << 20)  # sparse: nothing is written but the module
    status, out, err = gau_check(huge)
    expect(status == 1 and err == "", f"exit {status}, stderr {err!r}")
    expect(out.splitlines() == [f"FAIL {huge} file.pe32_dll: the file is 300 MB, larger than any gauge module "
                                "can be: gau-check reads modules of at most 256 MB, and did not check it",
                                "1 module, 1 check: 0 passed, 1 failed (1 FAIL line), 0 warned (0 WARN lines)"],
           f"printed {out!r}")

    many = folder / "many_exports.gau"
    many.write_bytes(patched(with_exports(65536)))
    status, document = gau_check_json(many)
    results = by_module(document)[str(many)]
    expect(status == 0 and not failed_checks(results), f"exit {status}: fails {failed_checks(results)}")
    lines = results["file.exports"]
    expect(len(lines) == 11 and all(s == "WARN" for s, _ in lines), f"file.exports reports {len(lines)} lines")
    expect(lines[0][1].startswith("also exports x00000 at rva "), f"first line {lines[0][1]!r}")
    expect(lines[-1][1] == "and 65,524 more warnings of this check like those above", f"last line {lines[-1][1]!r}")
    expect(document["warn_lines"] < 40, f"{document['warn_lines']} WARN lines in all")


def test_time_limit():
    """A module that outlasts its time limit fails the check that was running."""
    module = FIXTURES / "entry_point_never_returns.gau"
    start = time.monotonic()
    status, document = gau_check_json("--time-limit", "2", module)
    took = time.monotonic() - start
    lines = [r["detail"] for r in document["results"] if r["check"] == "records.load" and r["status"] == "FAIL"]
    expect(status == 1 and any("time limit of 2 s" in d for d in lines), f"exit {status}: {lines}")
    expect(took < 4.5, f"took {took:.1f} s, more than the time limit allows")  # the loader's own limit is 5 s


def test_watch():
    """--watch: a line for the first run, then one for each write of a
    file, once it has settled; refused with --json."""
    status, _, err = gau_check("--watch", "--json", DIST / "VK_M362_Fuel.gau")
    expect(status == 2 and "--watch" in err, f"--watch --json: exit {status}, {err.strip()!r}")
    with tempfile.TemporaryDirectory() as scratch:
        module = pathlib.Path(scratch) / "MyGauge.gau"
        module.write_bytes((DIST / "VK_M362_Fuel.gau").read_bytes())
        watching = subprocess.Popen([str(TOOL), "--watch", str(module)], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(watching.stdout), daemon=True)
        reader.start()

        def next_line(count):
            deadline = time.monotonic() + TIMEOUT
            while len(lines) < count and time.monotonic() < deadline and watching.poll() is None:
                time.sleep(0.05)
            expect(len(lines) >= count, f"no line {count} from --watch: {lines}")
            return lines[count - 1]

        try:
            first = next_line(1)
            expect(re.fullmatch(r"\d\d:\d\d:\d\d 1 module, \d+ checks: \d+ passed, 0 failed .*: " + re.escape(str(module))
                                + "\n", first), f"first line {first!r}")
            # The next build: a broken one, written in two steps, then a sound one.
            broken = (FIXTURES / "counts_ignored_services.gau").read_bytes()
            with open(module, "wb") as out:
                out.write(broken[:1000])
                out.flush()
                time.sleep(0.05)
                out.write(broken[1000:])
            second = next_line(2)
            expect(re.search(r": \d+ passed, [1-9]\d* failed", second), f"after a broken build {second!r}")
            module.write_bytes((DIST / "VK_M362_Fuel.gau").read_bytes())
            third = next_line(3)
            expect(" 0 failed " in third, f"after a sound build {third!r}")
            time.sleep(0.5)
            expect(len(lines) == 3, f"a line more than the writes: {lines}")
            # Ctrl-C is the watch's end: one line, exit status 0.
            watching.send_signal(signal.SIGINT)
            _, err = watching.communicate(timeout=TIMEOUT)
            expect((watching.returncode, err) == (0, "gau-check: stopped watching\n"),
                   f"stopped: exit {watching.returncode}, {err!r}")
        finally:
            if watching.poll() is None:
                watching.kill()
                watching.wait()


def copies_folder():
    """Where the checker's children make their folders of module copies: the
    temporary folder of gau-check's Wine prefix."""
    prefix = pathlib.Path(wine_environment()["GAU_CHECK_WINEPREFIX"])
    for pattern in ("drive_c/users/*/AppData/Local/Temp", "drive_c/users/*/Temp"):
        found = [p for p in prefix.glob(pattern) if not str(p).endswith("/Public/Temp")]
        if found:
            return found[0]
    raise RuntimeError(f"no temporary folder in the Wine prefix {prefix}")


def test_stop():
    """Ctrl-C or SIGTERM while a module is checked: its child is ended, the
    copies it loaded are removed, one line, exit status 1, no report."""
    modules = DIST  # every module in it, one after another: long enough to be stopped midway
    temp = copies_folder()
    for stop in (signal.SIGINT, signal.SIGTERM):
        with tempfile.TemporaryDirectory() as scratch:
            junit = pathlib.Path(scratch) / "report.xml"
            before = {p.name for p in temp.iterdir()}
            checking = subprocess.Popen([str(TOOL), "--junit", str(junit), str(modules)], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=wine_environment())
            try:
                made = set()
                deadline = time.monotonic() + TIMEOUT
                while not made and checking.poll() is None and time.monotonic() < deadline:
                    time.sleep(0.01)
                    made = {p.name for p in temp.iterdir() if p.name.startswith("gauge-copies-")} - before
                checking.send_signal(stop)
                out, err = checking.communicate(timeout=TIMEOUT)
            finally:
                if checking.poll() is None:
                    checking.kill()
                    checking.wait()
            expect(made, f"{stop.name}: no folder of copies appeared in {temp}")
            expect(checking.returncode == 1 and re.fullmatch(
                f"gau-check: stopped while {re.escape(str(modules))}/\\w+\\.gau was checked: the checks are not "
                "done, nothing is reported\n", err), f"{stop.name}: exit {checking.returncode}, {err!r}, {out!r}")
            left = made & {p.name for p in temp.iterdir()}
            expect(not left, f"{stop.name}: the copies are left: {left}")
            expect(not junit.exists(), f"{stop.name}: a report was written")


# ---- the Wine wrapper ---------------------------------------------------------

def test_no_debugger():
    registry = (pathlib.Path(wine_environment()["GAU_CHECK_WINEPREFIX"]) / "system.reg").read_text(errors="replace")
    section = registry[registry.index("[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\AeDebug]"):]
    section = section[:section.index("\n\n")]
    expect('"Debugger"=""' in section, f"Wine's debugger is set in gau-check's prefix: {section!r}")


def test_first_run_says_so():
    """On a prefix not yet made, the first line says that Wine is being prepared."""
    with tempfile.TemporaryDirectory(prefix="gau-check-prefix-", ignore_cleanup_errors=True) as temp:
        env = dict(wine_environment(), GAU_CHECK_WINEPREFIX=f"{temp}/prefix", WINEPREFIX=f"{temp}/prefix")
        tool = subprocess.Popen([str(TOOL), "--list"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, env=env, start_new_session=True)
        try:
            first = tool.stderr.readline()
        finally:
            os.killpg(tool.pid, 9)
            tool.wait()
            subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=TIMEOUT, check=False)
    expect(first.startswith("gau-check: preparing Wine in "), f"the first run begins {first!r}")


def test_pipe_ends_with_the_tool():
    """With no Wine session running, output piped elsewhere (both streams)
    ends when gau-check does, not when Wine's server and services do."""
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                 env=wine_environment(), timeout=TIMEOUT, check=False)
    subprocess.run(["wineserver", "-k"], **quiet)
    subprocess.run(["wineserver", "-w"], **quiet)
    tool = subprocess.Popen([str(TOOL), DIST / SOURCE_MODULE], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    read = []
    reader = threading.Thread(target=lambda: (read.append(tool.stdout.read()), read.append(time.monotonic())))
    reader.start()
    tool.wait(timeout=TIMEOUT)
    ended = time.monotonic()
    reader.join(timeout=TIMEOUT)
    expect(len(read) == 2, "the output did not end")
    expect(read[1] - ended < 1.0, f"the output ended {read[1] - ended:.1f} s after gau-check")
    expect(tool.returncode == 0 and read[0].decode().splitlines()[-1].startswith("1 module, 30 checks: 30 passed"),
           f"exit {tool.returncode}: {read[0][-200:]!r}")


# ---- running -----------------------------------------------------------------

def wine_environment():
    env = dict(os.environ)
    env.setdefault("GAU_CHECK_WINEPREFIX", str(ROOT / "build" / "gau-check-wine"))
    env["WINEPREFIX"] = env["GAU_CHECK_WINEPREFIX"]
    return env


class wine_session:
    """Keeps one Wine server and its services running in gau-check's prefix for
    the whole run. Without it every run starts them afresh, about 2.5 s here;
    they start with their output to /dev/null, so that they hold no pipe of a
    later run open."""

    def __enter__(self):
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     env=wine_environment(), timeout=TIMEOUT, check=False)
        subprocess.run([str(TOOL), "--list"], **quiet)  # creates the prefix on the first run
        subprocess.run(["wineserver", "-w"], **quiet)  # that run's server is gone
        subprocess.run(["wineserver", "-p"], **quiet)
        subprocess.run([str(TOOL), "--list"], **quiet)  # the services, under the lasting server
        return self

    def __exit__(self, *_):
        subprocess.run(["wineserver", "-k"], env=wine_environment(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT, check=False)

def run_tests():
    passed = failed = 0

    def run(name, test, *args):
        nonlocal passed, failed
        try:
            test(*args)
            passed += 1
            print(f"ok   {name}")
        except Failure as error:
            failed += 1
            print(f"FAIL {name}: {error}")
        sys.stdout.flush()

    try:
        names = check_names()
    except Failure as error:
        print(f"FAIL gau-check --list: {error}")
        print("gau-check: 0 passed, 1 failed")
        return 1
    run("output piped elsewhere ends when gau-check does", test_pipe_ends_with_the_tool)
    run("the first run says it prepares Wine", test_first_run_says_so)
    with wine_session(), tempfile.TemporaryDirectory(prefix="gau-check-crafted-") as temp:
        folder = pathlib.Path(temp)
        run("no debugger in gau-check's Wine prefix", test_no_debugger)
        run("usage errors exit 2 with one line", test_usage_errors)
        run("paths are printed as given", test_paths_as_given)
        run("a file that cannot be read among good ones", test_unreadable_among_good)
        run("folders and patterns stand for the files they name", test_folders_and_patterns, folder)
        run("--only runs only the checks named", test_only, names)
        run("--only reports a check it needs that failed", test_only_shows_what_it_needs, folder)
        run("a file that is not a module gets one FAIL line", test_not_a_module, folder)
        run("the lines, --json and --junit say the same", test_lines_match_json)
        run("README lists every check", test_readme_lists_every_check)
        run("README's sample outputs", test_readme_samples)
        run(f"our modules in {DIST.name}/ fail no check", test_our_modules, names)
        for fixture in fixtures():
            run(f"fixture {fixture.name} fails exactly {fixture_expectation(fixture)[0]}", test_fixture, fixture,
                names)
        for case in CRAFTED:
            run(f"crafted file: {case[0]} fails {case[2]}", test_crafted, case, folder)
        for case in IMPORTED:
            run(f"a module importing {case[0]}: file.imports {'warns' if case[1] else 'passes'}", test_imported,
                case, folder)
        run("a TLS callback's FAIL line says why and how to build without", test_tls_callback_says_why_and_how,
            folder)
        for case in WARNED:
            run(f"crafted file: {case[0]} warns in {case[2]}", test_warned, case, folder)
        run("modules that take the checker's process down, among good ones", test_contained, folder, names)
        run("a module that outlasts its time limit", test_time_limit)
        run("--watch checks again when a file changes", test_watch)
        run("a stop ends the check, removes the copies and reports nothing", test_stop)
        run("a module that writes the checker's protocol cannot forge its verdict", test_forged_verdict)
        run("the checker's own limits: a huge file, 65,536 exports", test_limits_of_the_checker, folder)
    print(f"gau-check: {passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


def bench():
    """Checking one module, as a person runs it (Wine's server and services
    starting for the run) and within a lasting Wine session (as the tests run)."""
    module = DIST / SOURCE_MODULE
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                 env=wine_environment(), timeout=TIMEOUT, check=False)

    def timed(*args):
        start = time.perf_counter()
        status, _, _ = gau_check(*args)
        if status != 0:
            raise Failure(f"gau-check {' '.join(map(str, args))} exited {status}")
        return time.perf_counter() - start

    def figures(runs):
        return f"median {statistics.median(runs):.2f} s, least {min(runs):.2f} s of {len(runs)}"

    try:
        cold = []
        for _ in range(5):
            subprocess.run(["wineserver", "-k"], **quiet)
            subprocess.run(["wineserver", "-w"], **quiet)
            cold.append(timed(module))
        with wine_session():
            warm = [timed(module) for _ in range(5)]
            start_up = [timed("--list") for _ in range(5)]
    except Failure as error:
        print(f"bench: {error}")
        return 1
    print(f"gau-check {module.name} under Wine, Wine starting for the run: {figures(cold)}")
    print(f"gau-check {module.name} under Wine, in a running Wine session: {figures(warm)} "
          f"(gau-check --list alone: {figures(start_up)})")
    return 0


if __name__ == "__main__":
    os.environ.update(wine_environment())
    if sys.argv[1:] == ["--bench"]:
        sys.exit(bench())
    sys.exit(run_tests())
