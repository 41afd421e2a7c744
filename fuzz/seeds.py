#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora, gauges/<module>/fuzz/corpus/<scenario>.

Each gauge's folder holds its scenarios in fuzz/seeds.py (ELEMENTS, the
number of elements in its chain, and scenarios(), a dict of name to input);
to them come the lives every module goes through whatever its gauge
(seed_actions.runtime_scenarios). The inputs that fuzz/run.sh merge added to
a corpus stay.

    fuzz/seeds.py                  every gauge's seeds
    fuzz/seeds.py gauges/MODULE... the seeds of the gauges named
"""
import pathlib
import runpy
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing left in the gauges' folders
from seed_actions import runtime_scenarios  # noqa: E402

MAX_LEN = 256


def gauge_seeds(folder):
    """Every seed of the gauge in `folder`, by name."""
    source = folder / "fuzz" / "seeds.py"
    if not source.is_file():
        raise SystemExit(f"seeds.py: {folder}: no fuzz/seeds.py")
    seeds = runpy.run_path(str(source), run_name=f"seeds_{folder.name}")
    for name in ("ELEMENTS", "scenarios"):
        if name not in seeds:
            raise SystemExit(f"seeds.py: {source}: no {name}")
    return {**runtime_scenarios(seeds["ELEMENTS"]), **seeds["scenarios"]()}


def main(argv):
    folders = [pathlib.Path(a).resolve() for a in argv] or sorted(
        p for p in (HERE.parent / "gauges").iterdir() if p.is_dir())
    for folder in folders:
        corpus = folder / "fuzz" / "corpus"
        corpus.mkdir(parents=True, exist_ok=True)
        for name, data in gauge_seeds(folder).items():
            if len(data) > MAX_LEN:
                raise SystemExit(f"seeds.py: {folder.name}/{name} is {len(data)} bytes, over {MAX_LEN}")
            (corpus / name).write_bytes(data)


if __name__ == "__main__":
    main(sys.argv[1:])
