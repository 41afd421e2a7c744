#!/usr/bin/env python3
"""A gauge made by tools/new-gauge needs nothing outside its folder: in a copy
of the tree (every file git tracks or would track, uncommitted changes
included, committed there), tools/new-gauge makes a needle gauge and a copy of
a control (--like); the Linux build builds them, and the suites that list the
modules (every gauge's scenarios and records, the panel and its page, the
flight, the contact sheet, the soak, the allocations, the reference pages)
run with them; one of them is fuzzed and benchmarked, and the coverage gate
takes both (their corpora reach every branch of their gauge.cpp); git status then shows
the two new folders and nothing else. The made face (and one made for a name
too long for it) has the name in a band of its own, clear of the numerals and
ticks. The Windows build of the made gauge, given a company, product, version
and copyright in its facts, carries them in its version resource, the copy
carries the project's, as our own modules do.

    tests/new_gauge/new_gauge_test.py --source ROOT --work DIR [--jobs N]

One line per check (PASS or FAIL and what was found), then
"new-gauge: P passed, F failed"; exit status 1 when a check failed.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

NEEDLE = "VK_CheckNeedle"
COPY = "VK_CheckCopy"
LONG = "VK_CheckWide" + "W" * 52  # as long as a name may be, and of the widest letters

# A face pixel belongs to an element when leaving the element out moves it by
# more than this in a colour channel (the palette's rounding moves others a
# little: the face has more colours than a bitmap's palette holds).
DRAWN = 40


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, ok, what, detail=""):
        if ok:
            self.passed += 1
            print(f"PASS {what}", flush=True)
        else:
            self.failed += 1
            print(f"FAIL {what}{': ' + detail if detail else ''}", flush=True)
        return ok


def run(args, cwd, env=None, log=None):
    """Runs a command; its output goes to `log` (a file) when given."""
    with open(log, "w") if log else open(os.devnull, "w") as out:
        return subprocess.run(args, cwd=cwd, env=env, stdout=out, stderr=subprocess.STDOUT).returncode


def tail(log, lines=15):
    with open(log, errors="replace") as f:
        return "".join(f.readlines()[-lines:]).rstrip().replace("\n", "\n    ")


def copy_tree(source, tree):
    """Every file git tracks or would track in `source`, into `tree`, committed there."""
    listed = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=source,
                            capture_output=True, check=True).stdout.decode().split("\0")
    for name in filter(None, listed):
        origin = source / name
        if not origin.is_file():
            continue  # listed but deleted in the working tree
        target = tree / name
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(origin, target)
    git = ["git", "-c", "user.name=new-gauge test", "-c", "user.email=new-gauge@test.invalid"]
    subprocess.run(git + ["init", "-q"], cwd=tree, check=True)
    subprocess.run(git + ["add", "-A"], cwd=tree, check=True)
    subprocess.run(git + ["commit", "-q", "-m", "the tree as it stands"], cwd=tree, check=True)


def read_bmp(path):
    """The pixels of an 8-bit bitmap as svg2bmp writes it, rows from the top:
    (r, g, b), or None where transparent (palette entry 0)."""
    data = Path(path).read_bytes()
    offset = int.from_bytes(data[10:14], "little")
    header = int.from_bytes(data[14:18], "little")
    width = int.from_bytes(data[18:22], "little", signed=True)
    height = int.from_bytes(data[22:26], "little", signed=True)
    palette = [tuple(data[14 + header + 4 * i:17 + header + 4 * i][::-1]) for i in range(256)]
    stride = (width + 3) & ~3
    rows = []
    for y in range(abs(height)):
        at = offset + (abs(height) - 1 - y if height > 0 else y) * stride
        rows.append([None if i == 0 else palette[i] for i in data[at:at + width]])
    return rows


def drawn_by(full, without):
    """The box (left, top, right, bottom) of the pixels that differ, or None."""
    points = [(x, y) for y, (a, b) in enumerate(zip(full, without)) for x, (p, q) in enumerate(zip(a, b))
              if (p is None) != (q is None) or (p and max(abs(i - j) for i, j in zip(p, q)) > DRAWN)]
    if not points:
        return None
    return (min(x for x, _ in points), min(y for _, y in points), max(x for x, _ in points),
            max(y for _, y in points))


def face_layout(svg, svg2bmp, work):
    """The face drawn by svg2bmp, then drawn again without each of its ticks
    and texts: (the name's box, the boxes of the numerals and ticks, the
    dial's centre and radius)."""
    lines = svg.read_text(encoding="utf-8").splitlines()
    size = re.search(r'width="(\d+)" height="(\d+)"', lines[0]).groups()

    def draw(text, name):
        source, bitmap = work / f"{name}.svg", work / f"{name}.bmp"
        source.write_text(text, encoding="utf-8")
        subprocess.run([str(svg2bmp), "--width", size[0], "--height", size[1], str(source), str(bitmap)], check=True)
        return read_bmp(bitmap)

    full = draw("\n".join(lines), "face")
    name_box, others = None, []
    for i, line in enumerate(lines):
        if not re.match(r"\s*<(text|line)\b", line):
            continue
        box = drawn_by(full, draw("\n".join(lines[:i] + lines[i + 1:]), "without"))
        if re.search(r">\d+</text>", line) or "<line" in line:
            others.append(box)
        else:
            name_box = box
    dial = re.search(r'cx="([\d.]+)" cy="([\d.]+)" r="64"', "\n".join(lines)).groups()
    return name_box, others, (float(dial[0]), float(dial[1]), 64.0)


def check_face(checks, name, svg, svg2bmp, work):
    name_box, others, (cx, cy, radius) = face_layout(svg, svg2bmp, work)
    if not checks.check(name_box is not None, f"the face of {name} shows its name"):
        return
    left, top, right, bottom = name_box
    near = [box for box in others
            if box and box[0] <= right + 2 and left - 2 <= box[2] and box[1] <= bottom + 2 and top - 2 <= box[3]]
    checks.check(len(others) == 17 and not near,
                 f"the name on the face of {name} {name_box} keeps 2 pixels clear of the 6 numerals and 11 ticks",
                 f"{len(others)} numerals and ticks, near it: {near}")
    corners = [(left, top), (right, top), (left, bottom), (right, bottom)]
    checks.check(top > cy and all((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 < radius ** 2 for x, y in corners),
                 f"the name on the face of {name} lies on the dial, below the pivot", f"{name_box}")


def pe_strings(pecheck, module):
    """The version strings of a .gau module, as pecheck shows them."""
    shown = subprocess.run([str(pecheck), str(module)], capture_output=True, text=True).stdout
    return dict(re.findall(r'(?m)^\s+[0-9A-Fa-f]{8} (\w+) = "(.*)"$', shown))


def a_control(tree):
    """The first gauge whose facts give key events (a control), else the first gauge."""
    folders = sorted(p for p in (tree / "gauges").iterdir() if (p / "facts.txt").is_file())
    for folder in folders:
        if re.search(r"(?m)^\s*event\s", (folder / "facts.txt").read_text(encoding="utf-8")):
            return folder.name
    return folders[0].name


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", required=True, type=Path)
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    args = parser.parse_args()
    source, work = args.source.resolve(), args.work.resolve()
    checks = Checks()

    shutil.rmtree(work, ignore_errors=True)
    tree = work / "tree"
    tree.mkdir(parents=True)
    copy_tree(source, tree)
    like = a_control(tree)

    for name, extra in ((NEEDLE, []), (COPY, ["--like", like])):
        log = work / f"new-gauge-{name}.log"
        status = run([sys.executable, "tools/new-gauge", name, *extra], tree, log=log)
        checks.check(status == 0, f"tools/new-gauge {' '.join([name, *extra])}", tail(log))
    # A name too long for the face: only its face is kept, to be drawn below.
    log = work / f"new-gauge-{LONG}.log"
    status = run([sys.executable, "tools/new-gauge", LONG], tree, log=log)
    checks.check(status == 0, f"tools/new-gauge {LONG}", tail(log))
    long_face = work / "long_face.svg"
    if status == 0:
        shutil.copyfile(tree / "gauges" / LONG / "art" / "256_face.svg", long_face)
        shutil.rmtree(tree / "gauges" / LONG)
    if checks.failed:
        return finish(checks)

    build = tree / "build" / "linux"
    log = work / "build.log"
    status = run(["cmake", "--preset", "linux"], tree, log=log)
    if status == 0:
        status = run(["cmake", "--build", "--preset", "linux", "-j", str(args.jobs)], tree, log=log)
    if not checks.check(status == 0, "the Linux build with both", tail(log)):
        return finish(checks)
    for name in (NEEDLE, COPY):
        checks.check((build / "modules" / f"{name}.so").is_file(), f"build/linux/modules/{name}.so")

    # The faces, drawn by the build's svg2bmp (the made gauge's as its module
    # carries it), have their names clear of the scale.
    svg2bmp = build / "tools" / "artwork" / "svg2bmp"
    drawn = (work / "faces")
    drawn.mkdir()
    face = tree / "gauges" / NEEDLE / "art" / "256_face.svg"
    check_face(checks, NEEDLE, face, svg2bmp, drawn)
    checks.check(read_bmp(drawn / "face.bmp") == read_bmp(build / "modules" / f"{NEEDLE}.bitmaps" / "256.bmp"),
                 f"the face drawn is the one {NEEDLE}'s module carries")
    check_face(checks, LONG, long_face, svg2bmp, drawn)
    text = re.search(r">([^<>]*)</text>\s*</svg>", long_face.read_text(encoding="utf-8"))
    checks.check(text is not None and LONG.startswith(text.group(1).rstrip("\u2026")) and
                 text.group(1).endswith("\u2026") and len(text.group(1)) < len(LONG),
                 f"the face of {LONG} shows it shortened", text.group(1) if text else "no name")

    # Each page of the reference into its folder, as make does.
    for page in sorted((build / "reference").glob("*.md")):
        shutil.copyfile(page, tree / "gauges" / page.stem / "reference.md")

    for name in (NEEDLE, COPY):
        page = tree / "gauges" / name / "reference.md"
        text = page.read_text(encoding="utf-8") if page.is_file() else ""
        checks.check(text.startswith(f"# {name}\n"), f"the reference has its page, gauges/{name}/reference.md")
    made = {"the default panel": build / "tools/panel/panel.cfg",
            "the contact sheet's readings": build / "tools/preview/readings.txt"}
    for what, path in made.items():
        text = path.read_text(encoding="utf-8") if path.is_file() else ""
        for name in (NEEDLE, COPY):
            checks.check(name in text, f"{what} ({path.relative_to(tree)}) holds {name}")

    # The suites that list the modules; the ones that need the Windows build
    # (dist/) and Wine are make check's own.
    env = dict(os.environ, GAUGE_SOAK_CYCLES="200")
    log = work / "ctest.log"
    status = run(["ctest", "--preset", "linux", "-j", str(args.jobs), "-LE", "wine", "-E", "^(Dist|PeReader)"],
                 tree, env=env, log=log)
    checks.check(status == 0, "the Linux suites with both", tail(log, 25))
    listed = subprocess.run(["ctest", "--preset", "linux", "-N"], cwd=tree, capture_output=True, text=True).stdout
    for name in (NEEDLE, COPY):
        count = len(re.findall(rf"Test +#\d+: .*\b{name}", listed))
        checks.check(count > 0, f"{count} tests of {name} among them")

    # Benchmarked: its callback beside its model's inline baseline.
    log = work / "bench.log"
    status = run(["cmake", "--build", "--preset", "linux", "--target", "gauge_bench", "-j", str(args.jobs)], tree, log=log)
    if status == 0:
        status = run([str(build / "bench/gauge_bench"), f"--benchmark_filter=^{NEEDLE}/element1/",
                      "--benchmark_min_time=0.01"], tree, log=log)
    text = (work / "bench.log").read_text(errors="replace")
    checks.check(status == 0 and f"{NEEDLE}/element1/callback" in text and f"{NEEDLE}/element1/inline" in text,
                 f"gauge_bench times {NEEDLE}'s callback and its inline baseline", tail(log))

    # Fuzzed against its model: its fuzzer alone, briefly.
    log = work / "fuzz.log"
    status = run(["cmake", "--preset", "fuzz"], tree, log=log)
    if status == 0:
        status = run(["cmake", "--build", "--preset", "fuzz", "--target", f"fuzz_{NEEDLE}", "module_image_test",
                      "-j", str(args.jobs)], tree, log=log)
    if status == 0:
        status = run(["fuzz/run.sh", "check", "500"], tree, log=log)
    text = (work / "fuzz.log").read_text(errors="replace")
    checks.check(status == 0 and f"{NEEDLE}: 500 inputs" in text, f"fuzz_{NEEDLE} against its model", tail(log))

    # The coverage gate with both: their corpora reach every branch of their
    # gauge.cpp (fuzz/coverage.py check, make check-coverage).
    log = work / "coverage.log"
    status = run(["cmake", "--preset", "coverage"], tree, log=log)
    if status == 0:
        status = run(["cmake", "--build", "--preset", "coverage", "--target", "gauge_fuzzers", "-j", str(args.jobs)],
                     tree, log=log)
    if status == 0:
        status = run([sys.executable, "fuzz/coverage.py", "check"], tree, log=log)
    text = log.read_text(errors="replace")
    checks.check(status == 0 and all(f"gauges/{name}/gauge.cpp" in text for name in (NEEDLE, COPY)),
                 f"the coverage gate passes with {NEEDLE} and {COPY}", tail(log, 25))

    # Their sources pass the format check that make check holds the tree to.
    made = [str(p) for name in (NEEDLE, COPY) for p in sorted((tree / "gauges" / name).rglob("*"))
            if p.suffix in (".cpp", ".h", ".c")]
    result = subprocess.run(["clang-format", "--dry-run", "--Werror", *made], cwd=tree, capture_output=True,
                            text=True)
    checks.check(result.returncode == 0, f"the sources of {NEEDLE} and {COPY} are laid out as clang-format lays "
                 "them out", result.stderr[-2000:])

    status = subprocess.run(["git", "status", "--porcelain", "--untracked-files=normal"], cwd=tree,
                            capture_output=True, text=True).stdout.splitlines()
    wanted = sorted(f"?? gauges/{name}/" for name in (NEEDLE, COPY))
    checks.check(sorted(status) == wanted, "git status shows the two new folders and nothing else",
                 "; ".join(status))

    # The version resource: the made gauge's from its facts, the copy's (as
    # every gauge's whose facts give none) the project's, which names the release.
    facts = tree / "gauges" / NEEDLE / "facts.txt"
    kept = facts.read_text(encoding="utf-8")
    own = {"CompanyName": 'Maker & S\u00f6hne "Q" \\ Co', "ProductName": "Maker gauges",
           "ProductVersion": "2.3.4.5", "FileVersion": "2.3.4.5", "LegalCopyright": "\u00a9 2031 Maker"}
    facts.write_text(kept + f"company   {own['CompanyName']}\nproduct   {own['ProductName']}\n"
                     f"version   {own['ProductVersion']}\ncopyright {own['LegalCopyright']}\n", encoding="utf-8")
    log = work / "windows.log"
    status = run(["cmake", "--build", "--preset", "linux", "--target", "gauge_facts_files", "-j", str(args.jobs)],
                 tree, log=log)
    if status == 0:
        status = run(["cmake", "--preset", "windows"], tree, log=log)
    if status == 0:
        status = run(["cmake", "--build", "--preset", "windows", "--target", NEEDLE, COPY, like, "-j",
                      str(args.jobs)], tree, log=log)
    facts.write_text(kept, encoding="utf-8")
    if checks.check(status == 0, f"the Windows build of {NEEDLE}, {COPY} and {like}", tail(log)):
        pecheck = build / "tools" / "pecheck" / "pecheck"
        modules = tree / "build" / "windows" / "modules"
        made, copy, ours = (pe_strings(pecheck, modules / f"{n}.gau") for n in (NEEDLE, COPY, like))
        checks.check(all(made.get(k) == v for k, v in own.items()),
                     f"{NEEDLE}.gau carries the company, product, version and copyright of its facts", f"{made}")
        project = subprocess.run([str(build / "tools" / "facts" / "gauge-facts"), "project-version"], cwd=tree,
                                 capture_output=True, text=True).stdout.strip()
        keys = ("CompanyName", "ProductName", "ProductVersion", "FileVersion", "LegalCopyright")
        checks.check(all(copy.get(k) == ours.get(k) != made.get(k) for k in keys) and
                     ours.get("ProductVersion") == project == "1.0.0.0",
                     f"{COPY}.gau carries the project's, as {like}.gau does, whose version names the release",
                     f"{copy}; {ours}; project-version {project}")

    # A piece gone stops the configuration, a bad facts line the build, each
    # with one line naming the folder or the file and line.
    model = tree / "gauges" / COPY / "fuzz" / "model.cpp"
    kept = model.read_bytes()
    model.unlink()
    result = subprocess.run(["cmake", "--preset", "linux"], cwd=tree, capture_output=True, text=True)
    model.write_bytes(kept)
    said = f"gauges/{COPY}: no fuzz/model.cpp, its fuzz model"
    checks.check(result.returncode != 0 and said in result.stderr, "a folder without its fuzz model stops the "
                 "configuration, naming it", result.stderr.strip()[-300:])
    facts = tree / "gauges" / NEEDLE / "facts.txt"
    kept = facts.read_text(encoding="utf-8")
    first = next(l for l in kept.splitlines() if l.split()[:1] == ["variable"])  # described again below
    token = first.split()[1]
    facts.write_text(kept + first + "\n", encoding="utf-8")
    run(["cmake", "--preset", "linux"], tree)
    result = subprocess.run(["cmake", "--build", "--preset", "linux", "--target", "gauge_facts_files"], cwd=tree,
                            capture_output=True, text=True)
    facts.write_text(kept, encoding="utf-8")
    line = kept.count("\n") + 1
    said = f"gauge-facts: gauges/{NEEDLE}/facts.txt:{line}: token {token} is described twice"
    checks.check(result.returncode != 0 and said in result.stdout + result.stderr,
                 "a facts file with a bad line stops the build, naming its file and line",
                 (result.stdout + result.stderr).strip()[-300:])
    facts.write_text(kept + "version   2.3.4\n", encoding="utf-8")
    result = subprocess.run(["cmake", "--build", "--preset", "linux", "--target", "gauge_facts_files"], cwd=tree,
                            capture_output=True, text=True)
    facts.write_text(kept, encoding="utf-8")
    said = (f"gauge-facts: gauges/{NEEDLE}/facts.txt:{line}: the version '2.3.4' is not four whole numbers "
            "from 0 to 65535 parted by '.' (1.2.3.4)")
    checks.check(result.returncode != 0 and said in result.stdout + result.stderr,
                 "a bad version line stops the build, naming its file and line",
                 (result.stdout + result.stderr).strip()[-300:])
    return finish(checks)


def finish(checks):
    print(f"new-gauge: {checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
