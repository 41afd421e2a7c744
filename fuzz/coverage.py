#!/usr/bin/env python3
"""What the fuzz corpora reach, by clang's source-based coverage.

Replays each module's corpus, gauges/<module>/fuzz/corpus, once through its
fuzzer of the preset coverage (build/coverage: -fprofile-instr-generate
-fcoverage-mapping; no fresh fuzzing, libFuzzer's -runs=0), merges the
modules' profiles (llvm-profdata-14 merge) and prints the lines, regions and
branches reached of each module's gauge.cpp and of runtime/, as compiled
into the modules (llvm-cov-14 export). The modules come from the build's
list of them (build/coverage/fuzz/modules.txt); only the modules' own
counters count, not the harness's calls into its own copy of the runtime.

    fuzz/coverage.py report   the table (make coverage)
    fuzz/coverage.py check    the table, then the gate (make check-coverage):
                              every gauge.cpp at 100 % of its branches, and
                              nothing of runtime/ unreached (region or branch)
                              but what fuzz/coverage_unreachable.txt lists,
                              each entry still unreached

An entry of fuzz/coverage_unreachable.txt is `runtime/FILE:LINE  reason`
(every unreached region and branch side on that line) or
`runtime/FILE:FUNCTION  reason` (all of the function); `#` starts a comment.
"""
import concurrent.futures
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "coverage"
PROFILES = BUILD / "profiles"  # where the build's programs and modules write (CMakeLists.txt)
UNREACHABLE = ROOT / "fuzz" / "coverage_unreachable.txt"
PROFDATA = "llvm-profdata-14"
COV = "llvm-cov-14"
RUNTIME = "runtime/"


def fail(message):
    print(f"coverage.py: {message}", file=sys.stderr)
    sys.exit(2)


def modules():
    """(module, module file, fuzzer) of each module the build made."""
    listing = BUILD / "fuzz" / "modules.txt"
    if not listing.is_file():
        fail(f"no {listing.relative_to(ROOT)} (build the preset coverage first: make coverage)")
    found = []
    for line in listing.read_text().splitlines():
        if line.strip():
            name, module_file, fuzzer = line.split("\t")
            found.append((name, pathlib.Path(module_file), pathlib.Path(fuzzer)))
    if not found:
        fail(f"{listing.relative_to(ROOT)} lists no module")
    return found


def replay(name, fuzzer):
    """Runs the module's corpus once; returns the number of inputs run."""
    corpus = ROOT / "gauges" / name / "fuzz" / "corpus"
    if not corpus.is_dir() or not any(corpus.iterdir()):
        fail(f"{name}: no corpus in {corpus.relative_to(ROOT)}")
    log = BUILD / "logs" / f"{name}.replay.log"
    env = dict(os.environ)
    env.pop("LLVM_PROFILE_FILE", None)  # each binary writes where the build told it
    with open(log, "w") as out:
        result = subprocess.run([str(fuzzer), "-runs=0", "-max_len=256", "-print_final_stats=1",
                                 f"-artifact_prefix={BUILD / 'artifacts'}/{name}-", str(corpus)],
                                stdout=out, stderr=subprocess.STDOUT, env=env, cwd=ROOT)
    text = log.read_text(errors="replace")
    if result.returncode != 0:
        lines = [l for l in text.splitlines() if re.match(rf"^{name}: step|ERROR: |SUMMARY: |terminate|  what\(\)", l)]
        return None, (f"{name}: the replay of its corpus failed ({result.returncode}), log "
                      f"{log.relative_to(ROOT)}:\n    " + "\n    ".join(lines[:10]))
    runs = re.findall(r"^stat::number_of_executed_units:\s*(\d+)", text, re.M)
    return (int(runs[-1]) if runs else 0), None


def relative(filename):
    path = pathlib.Path(filename)
    if path.is_absolute():
        try:
            return path.resolve().relative_to(ROOT).as_posix()
        except ValueError:
            return filename
    return path.as_posix()


class tally:
    def __init__(self):
        self.counts = {k: [0, 0] for k in ("lines", "regions", "branches")}

    def add(self, summary):
        for kind, pair in self.counts.items():
            pair[0] += summary[kind]["covered"]
            pair[1] += summary[kind]["count"]

    def cell(self, kind):
        covered, count = self.counts[kind]
        percent = 100.0 * covered / count if count else 100.0
        return f"{covered}/{count} {percent:.1f} %"

    def complete(self, kind):
        covered, count = self.counts[kind]
        return covered == count


def unreached(export, wanted):
    """Unreached regions and branch sides of the files `wanted` (a function of
    the relative name): {(file, line): [(function, what), ...]}. A spot
    counts as reached when any function record (any instantiation, any
    module) reaches it."""
    regions = {}   # (file, line, col, end line, end col) -> (function, reached)
    branches = {}  # (file, line, col, end line, end col) -> (function, true reached, false reached)
    for data in export["data"]:
        for function in data["functions"]:
            files = [relative(f) for f in function["filenames"]]
            name = function["name"].split(":", 1)[-1]
            for line, col, end_line, end_col, count, file_id, _expanded, kind in function["regions"]:
                if kind != 0 or not wanted(files[file_id]):  # code regions only
                    continue
                key = (files[file_id], line, col, end_line, end_col)
                _, before = regions.get(key, (name, False))
                regions[key] = (name, before or count > 0)
            for line, col, end_line, end_col, true, false, file_id, _expanded, _kind in function["branches"]:
                if not wanted(files[file_id]):
                    continue
                key = (files[file_id], line, col, end_line, end_col)
                _, t, f = branches.get(key, (name, False, False))
                branches[key] = (name, t or true > 0, f or false > 0)
    spots = {}
    for (file, line, col, _el, _ec), (name, reached) in sorted(regions.items()):
        if not reached:
            spots.setdefault((file, line), []).append((name, f"region at column {col} never run"))
    for (file, line, col, _el, _ec), (name, t, f) in sorted(branches.items()):
        for side, reached in (("true", t), ("false", f)):
            if not reached:
                spots.setdefault((file, line), []).append((name, f"branch at column {col} never {side}"))
    return spots


def read_unreachable():
    entries = []
    if not UNREACHABLE.is_file():
        return entries
    for number, text in enumerate(UNREACHABLE.read_text().splitlines(), 1):
        text = text.split("#", 1)[0].strip() if text.lstrip().startswith("#") else text.strip()
        if not text:
            continue
        where, _, reason = text.partition(" ")
        file, _, spot = where.partition(":")
        if not file.startswith(RUNTIME) or not spot or not reason.strip():
            fail(f"{UNREACHABLE.relative_to(ROOT)}:{number}: not `runtime/FILE:LINE reason` "
                 f"or `runtime/FILE:FUNCTION reason`: {text}")
        entries.append((file, int(spot) if spot.isdigit() else spot, reason.strip(), number))
    return entries


DEMANGLED = {}


def demangle(names):
    """Fills DEMANGLED with the plain C++ names of `names` (llvm-cxxfilt-14)."""
    names = sorted(set(names) - set(DEMANGLED))
    if not names:
        return
    tool = shutil.which("llvm-cxxfilt-14") or shutil.which("c++filt")
    plain = subprocess.run([tool], input="\n".join(names) + "\n", capture_output=True, text=True,
                           check=True).stdout.splitlines() if tool else names
    DEMANGLED.update(zip(names, plain))


def listed(entry, file, line, function):
    """Whether `entry` names the spot: its line, or its function by its mangled
    name or its plain name (without the parameters, the namespaces optional)."""
    e_file, e_spot, _, _ = entry
    if e_file != file:
        return False
    if isinstance(e_spot, int):
        return e_spot == line
    plain = DEMANGLED.get(function, function).replace("(anonymous namespace)", "{anonymous}").split("(", 1)[0]
    return e_spot in (function, plain) or plain.endswith(("::" + e_spot, " " + e_spot))


def main(argv):
    mode = argv[0] if argv else "report"
    if mode not in ("report", "check"):
        fail("usage: fuzz/coverage.py report | check")
    for tool in (PROFDATA, COV):
        if shutil.which(tool) is None:
            fail(f"no {tool} (Debian's llvm-14: tools/deps.sh coverage)")
    built = modules()
    start = time.monotonic()

    # One module at a time: a module's profile is its own, named only by a
    # hash of its file (%m), and the names of a gauge's functions of internal
    # linkage carry no more of their file's path than gauge.cpp, so that two
    # gauges' could share a name in one merged profile.
    shutil.rmtree(PROFILES, ignore_errors=True)
    for folder in ("logs", "artifacts", "profdata"):
        (BUILD / folder).mkdir(parents=True, exist_ok=True)
    runs, errors, profdata = {}, [], {}
    for name, _, fuzzer in built:
        runs[name], error = replay(name, fuzzer)
        if error:
            errors.append(error)
            continue
        raw = sorted((PROFILES / "modules").glob("*.profraw"))
        if not raw:
            errors.append(f"{name}: the replay wrote no profile into {(PROFILES / 'modules').relative_to(ROOT)}")
            continue
        own = PROFILES / name
        own.mkdir()
        for r in raw:
            r.rename(own / r.name)
        profdata[name] = BUILD / "profdata" / f"{name}.profdata"
        subprocess.run([PROFDATA, "merge", "-sparse", "-o", str(profdata[name])] + sorted(map(str, own.iterdir())),
                       check=True)
    if errors:
        fail("\n".join(errors))
    merged = BUILD / "profdata" / "modules.profdata"
    subprocess.run([PROFDATA, "merge", "-sparse", "-o", str(merged)] + [str(profdata[m[0]]) for m in built], check=True)

    def export(profile, objects):
        args = [COV, "export", "-instr-profile", str(profile), str(objects[0])]
        args += [a for o in objects[1:] for a in ("-object", str(o))]
        return json.loads(subprocess.run(args, check=True, capture_output=True, text=True).stdout)

    def summaries(exported):
        return {relative(entry["filename"]): entry["summary"] for data in exported["data"] for entry in data["files"]}

    rows, gauge_rows, spots = [], [], {}
    for name, module_file, _ in built:
        source = f"gauges/{name}/gauge.cpp"
        exported = export(profdata[name], [module_file])
        files = summaries(exported)
        row = tally()
        if source in files:
            row.add(files[source])
        gauge_rows.append((name, source, row, source in files))
        rows.append((f"{source} ({runs[name]} inputs)", row))
        spots.update(unreached(exported, lambda f, source=source: f == source))
    exported = export(merged, [m[1] for m in built])
    files = summaries(exported)
    runtime = tally()
    runtime_files = sorted(f for f in files if f.startswith(RUNTIME))
    for f in runtime_files:
        runtime.add(files[f])
    rows.append((f"{RUNTIME} ({len(runtime_files)} files in the modules)", runtime))
    spots.update(unreached(exported, lambda f: f.startswith(RUNTIME)))

    width = max(len(r[0]) for r in rows)
    print(f"coverage of the fuzz corpora, each replayed once by its fuzzer of the preset coverage "
          f"({time.monotonic() - start:.0f} s):")
    print(f"  {'source':<{width}}  {'lines':>18}  {'regions':>18}  {'branches':>18}")
    for label, row in rows:
        print(f"  {label:<{width}}  {row.cell('lines'):>18}  {row.cell('regions'):>18}  {row.cell('branches'):>18}")

    for (file, line), what in sorted(spots.items()):
        if file.startswith("gauges/"):
            print(f"  unreached: {file}:{line}: " + "; ".join(w for _, w in what))
    entries = read_unreachable()
    demangle(f for what in spots.values() for f, _ in what)
    runtime_spots = {k: v for k, v in spots.items() if k[0].startswith(RUNTIME)}
    for (file, line), what in sorted(runtime_spots.items()):
        functions = {f for f, _ in what}
        entry = next((e for e in entries if any(listed(e, file, line, f) for f in functions)), None)
        note = f"listed: {entry[2]}" if entry else "NOT LISTED in fuzz/coverage_unreachable.txt"
        print(f"  unreached: {file}:{line}: " + "; ".join(w for _, w in what) + f" ({note})")

    if mode == "report":
        return 0

    passed = failed = 0
    for name, source, row, present in gauge_rows:
        if not present:
            print(f"FAIL {name}: {source} is in no module's coverage")
            failed += 1
        elif not row.complete("branches"):
            print(f"FAIL {name}: {source} reaches {row.cell('branches')} of its branches, not 100 %")
            failed += 1
        else:
            passed += 1
    problems = []
    for (file, line), what in sorted(runtime_spots.items()):
        functions = {f for f, _ in what}
        if not any(listed(e, file, line, f) for e in entries for f in functions):
            problems.append(f"{file}:{line} unreached and not listed: " + "; ".join(w for _, w in what))
    for entry in entries:
        e_file, e_spot, _, number = entry
        if not any(listed(entry, file, line, f) for (file, line), what in runtime_spots.items() for f, _ in what):
            problems.append(f"{UNREACHABLE.relative_to(ROOT)}:{number}: {e_file}:{e_spot} is reached now "
                            f"(or not in any module): take the entry out")
    if problems:
        print(f"FAIL {RUNTIME}: {len(problems)} problems\n    " + "\n    ".join(problems))
        failed += 1
    else:
        passed += 1
    print(f"coverage: {passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
