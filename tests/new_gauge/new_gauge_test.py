#!/usr/bin/env python3
"""A gauge made by tools/new-gauge needs nothing outside its folder: in a copy
of the tree (every file git tracks or would track, uncommitted changes
included, committed there), tools/new-gauge makes a needle gauge and a copy of
a control (--like); the Linux build builds them, and the suites that list the
modules (every gauge's scenarios and records, the panel and its page, the
flight, the contact sheet, the soak, the allocations, the reference pages)
run with them; one of them is fuzzed and benchmarked; git status then shows
the two new folders and nothing else.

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

    status = subprocess.run(["git", "status", "--porcelain", "--untracked-files=normal"], cwd=tree,
                            capture_output=True, text=True).stdout.splitlines()
    wanted = sorted(f"?? gauges/{name}/" for name in (NEEDLE, COPY))
    checks.check(sorted(status) == wanted, "git status shows the two new folders and nothing else",
                 "; ".join(status))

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
    return finish(checks)


def finish(checks):
    print(f"new-gauge: {checks.passed} passed, {checks.failed} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
