#!/usr/bin/env python3
"""gau-check's tests, run under Wine through tools/gau-check (make check-gau).

  tests/gau_check/run_tests.py           every test; ends with "gau-check: N passed, M failed"
  tests/gau_check/run_tests.py --bench   times checking one module (make bench)

- our modules in dist/: every check reports on every module, and none fails;
- each broken fixture (tests/gau_check/fixtures/<name>/, built into
  <windows build>/tests/gau_check/fixtures/<name>.gau) fails exactly the check
  its `expected` file names, and every other check still reports;
- a table of crafted malformed files, made here from a good module or from
  bytes: each fails the check that names its fault, with exit status 1, and
  never crashes or hangs the tool;
- usage errors, --only, --json against the lines, and the README's list of
  checks against --list.

Environment: GAUGE_WINDOWS_BUILD (default build/windows), GAUGE_DIST_DIR
(default dist).
"""
import json
import os
import pathlib
import re
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = ROOT / os.environ.get("GAUGE_WINDOWS_BUILD", "build/windows")
DIST = ROOT / os.environ.get("GAUGE_DIST_DIR", "dist")
TOOL = ROOT / "tools" / "gau-check"
FIXTURE_SOURCES = ROOT / "tests" / "gau_check" / "fixtures"
FIXTURES = BUILD / "tests" / "gau_check" / "fixtures"
README = ROOT / "README.md"
# Far more than a run takes (under a second): reaching it means the tool hung.
TIMEOUT = 120
# The module the crafted files are made from, and the one the benchmark checks.
SOURCE_MODULE = "VK_M362_FuelSel.gau"


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def gau_check(*args):
    """Runs tools/gau-check; returns (exit status, stdout, stderr)."""
    try:
        done = subprocess.run([str(TOOL), *map(str, args)], capture_output=True, text=True,
                              timeout=TIMEOUT, check=False)
    except subprocess.TimeoutExpired:
        raise Failure(f"gau-check {' '.join(map(str, args))} did not finish within {TIMEOUT} s")
    return done.returncode, done.stdout, done.stderr


def gau_check_json(*args):
    status, out, err = gau_check("--json", *args)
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
        expect(module.name in results, f"no results for {module.name}")
        every_check_reported(module.name, results[module.name], names)
        failed = failed_checks(results[module.name])
        expect(not failed, f"{module.name} fails {', '.join(sorted(failed))}: " + "; ".join(
            d for c in sorted(failed) for s, d in results[module.name][c] if s == "FAIL"))
    expect(document["failed"] == 0 and status == 0, f"exit {status}, {document['failed']} failed")
    expect(document["passed"] + document["warnings"] == len(modules) * len(names),
           f"{document['passed']} passed and {document['warnings']} warnings for "
           f"{len(modules)} modules of {len(names)} checks")


def fixtures():
    found = sorted(d for d in FIXTURE_SOURCES.iterdir() if (d / "expected").is_file())
    expect(found, f"no fixture in {FIXTURE_SOURCES}")
    return found


def test_fixture(folder, names):
    expected = (folder / "expected").read_text().strip()
    expect(expected in names, f"{folder.name}/expected names {expected!r}, which is no check")
    module = FIXTURES / f"{folder.name}.gau"
    expect(module.is_file(), f"{module} was not built (make builds it)")
    status, document = gau_check_json(module)
    results = by_module(document).get(module.name, {})
    every_check_reported(module.name, results, names)
    failed = failed_checks(results)
    expect(failed == {expected}, f"fails {sorted(failed) or 'nothing'}, not exactly {expected}: " + "; ".join(
        d for c in sorted(failed) for s, d in results[c] if s == "FAIL"))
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


def importing(library):
    """The first imported library renamed, its name written in spare bytes."""
    def change(pe):
        at, rva = pe.slack(".rdata", len(library) + 1)
        pe.data[at:at + len(library)] = library.encode()
        pe.put32(pe.offset(pe.u32(pe.directory(1))) + 12, rva)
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
     "libfoo.dll, which is not part of Windows"),
]


def check_crafted(case, folder, level):
    name, make, check, words = case
    path = folder / (re.sub(r"[^a-z0-9]+", "_", name.lower()).strip("_") + ".gau")
    path.write_bytes(make())
    status, document = gau_check_json(path)
    results = by_module(document).get(path.name, {})
    lines = results.get(check, [])
    details = [d for s, d in lines if s == level]
    expect(details, f"{check} has no {level}; it reports {lines or 'nothing'}")
    expect(any(words in d for d in details), f"{check} reports {details}, none saying {words!r}")
    return status, lines


def test_crafted(case, folder):
    status, _ = check_crafted(case, folder, "FAIL")
    expect(status == 1, f"exit status {status}; 1 expected")


def test_warned(case, folder):
    status, lines = check_crafted(case, folder, "WARN")
    expect(all(s != "FAIL" for s, _ in lines), f"{case[2]} fails: {lines}")
    expect(status in (0, 1), f"exit status {status}")


# ---- the command line -------------------------------------------------------

def test_usage_errors():
    module = DIST / SOURCE_MODULE
    for args, why in [((), "no file"), (("--bogus", module), "an unknown option"),
                      (("--only", "file.nothing", module), "an unknown check"),
                      (("--only",), "--only without a name"), ((DIST / "no_such_module.gau",), "a missing file"),
                      ((DIST,), "a folder")]:
        status, out, err = gau_check(*args)
        expect(status == 2, f"{why}: exit status {status}; 2 expected")
        expect(len(err.strip().splitlines()) == 1 and err.startswith("gau-check: "),
               f"{why}: stderr is not one line: {err!r}")
        expect(out == "", f"{why}: printed {out!r}")
    status, out, _ = gau_check("--help")
    expect(status == 0 and out.startswith("usage: gau-check"), f"--help: exit {status}, {out[:60]!r}")


def test_only(names):
    module = DIST / SOURCE_MODULE
    status, document = gau_check_json("--only", "records.bitmaps", "--only", "file", module)
    ran = [r["check"] for r in document["results"]]
    wanted = ["records.bitmaps"] + [n for n in names if n.startswith("file.")]
    expect(sorted(set(ran)) == sorted(wanted), f"--only ran {ran}")
    expect(status == 0, f"exit status {status}")


LINE = re.compile(r"^(PASS|FAIL|WARN) (\S+) (\S+)(?:: (.*))?$")


def test_lines_match_json():
    module = FIXTURES / "missing_icon_frame.gau"
    status, out, _ = gau_check(module)
    lines = out.splitlines()
    closing = re.fullmatch(r"(\d+) passed, (\d+) failed, (\d+) warnings", lines[-1])
    expect(closing, f"closing line {lines[-1]!r}")
    parsed = []
    for line in lines[:-1]:
        match = LINE.match(line)
        expect(match, f"line {line!r} is no result line")
        parsed.append((match[1], match[2], match[3], match[4] or ""))
    json_status, document = gau_check_json(module)
    from_json = [(r["status"], r["module"], r["check"], r["detail"]) for r in document["results"]]
    expect(parsed == from_json, "the lines and the JSON document differ")
    expect(status == json_status == 1, f"exit status {status} and {json_status}")
    expect([int(n) for n in closing.groups()] == [document["passed"], document["failed"], document["warnings"]],
           f"closing line {lines[-1]!r} against the JSON counts")


def test_readme_lists_every_check():
    _, listed, _ = gau_check("--list")
    text = README.read_text()
    match = re.search(r"<!-- gau-check --list -->\n```\n(.*?)```", text, re.S)
    expect(match, "README.md has no block marked <!-- gau-check --list -->")
    expect(match[1] == listed, "README.md's list of checks is not what gau-check --list prints now:\n" + listed)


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
    run("usage errors exit 2 with one line", test_usage_errors)
    run("--only runs only the checks named", test_only, names)
    run("the lines and --json say the same", test_lines_match_json)
    run("README lists every check", test_readme_lists_every_check)
    run(f"our modules in {DIST.name}/ fail no check", test_our_modules, names)
    for folder in fixtures():
        run(f"fixture {folder.name} fails exactly {(folder / 'expected').read_text().strip()}",
            test_fixture, folder, names)
    with tempfile.TemporaryDirectory(prefix="gau-check-crafted-") as temp:
        for case in CRAFTED:
            run(f"crafted file: {case[0]} fails {case[2]}", test_crafted, case, pathlib.Path(temp))
        for case in WARNED:
            run(f"crafted file: {case[0]} warns in {case[2]}", test_warned, case, pathlib.Path(temp))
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
    with wine_session():
        sys.exit(run_tests())
