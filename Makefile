# make        builds every gauge module: the Windows modules in dist/, the Linux ones
#             in build/linux/modules
# make check  builds and runs every test: Linux, Linux under the sanitizers, and the
#             Windows suite under Wine against the modules in dist/
JOBS ?= $(shell nproc)
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c
LOGS := build/logs

.PHONY: all docs release pictures reference check deps linux linux-sanitize clang windows dist format check-format check-linux check-sanitize check-windows check-gau check-fuzz check-new-gauge check-coverage coverage coverage-build fuzz fuzz-build bench clean

all: dist reference pictures
	@echo "Linux modules:   build/linux/modules/"
	@echo "Windows modules: dist/ ($(notdir $(wildcard dist/*.gau)))"

deps:
	@tools/deps.sh build windows panel

linux: deps
	@cmake --preset linux >/dev/null
	@cmake --build --preset linux -j $(JOBS)

linux-sanitize: deps
	@cmake --preset linux-sanitize >/dev/null
	@cmake --build --preset linux-sanitize -j $(JOBS)

# The Linux build again with clang (build/linux-clang), tests included, not
# run: the project compiles with either compiler and neither warns.
clang: deps
	@tools/deps.sh fuzz
	@cmake --preset linux-clang >/dev/null
	@cmake --build --preset linux-clang -j $(JOBS)

# The C and C++ sources against the checked-in .clang-format
# (clang-format --dry-run --Werror): every file it would change is named,
# with the start of what it would change, and the target fails; part of
# make check. make format formats every file in place (tools/new-gauge lays
# out the gauges it makes so).
check-format:
	@tools/deps.sh format
	@mkdir -p $(LOGS)
	tools/check-format.sh | tee $(LOGS)/check-format.log

format:
	@tools/deps.sh format
	tools/check-format.sh --fix

# Each gauge's page of the reference for add-on makers, which the build makes
# from its facts and its module: gauges/<module>/reference.md.
reference: linux
	@for page in build/linux/reference/*.md; do \
	  module=$$(basename "$$page" .md); \
	  cmp -s "$$page" "gauges/$$module/reference.md" || cp "$$page" "gauges/$$module/reference.md"; \
	done

# The README's pictures, drawn into build/linux/docs/: every built module at
# the readings of the gauges' facts, drawn by gauge-preview; and the panel
# playing the shipped flight, recorded by gauge-panel. make docs puts them
# into docs/. (docs/panel.png, the page, is the browser test's screenshot:
# see the README.)
pictures: linux
	@mkdir -p build/linux/docs
	@build/linux/tools/preview/gauge-preview --sheet build/linux/tools/preview/readings.txt build/linux/modules \
	    -o build/linux/docs/gauges.png
	@build/linux/tools/panel/gauge-panel --record build/linux/docs/panel.gif \
	    --scenario build/linux/tools/panel/scenarios/flight.txt --seconds 60 build/linux/modules

docs: pictures
	@cp build/linux/docs/gauges.png build/linux/docs/panel.gif docs/

# The Windows build draws its bitmaps with the Linux build's svg2bmp.
windows: linux
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)

# What a user installs: every .gau module of the Windows build, and the
# Windows programs that work on them beside the modules: gau-check.exe, the
# live panel gauge-panel.exe and gauge-preview.exe (on Linux, run them with
# tools/gau-check, tools/gauge-panel-wine and tools/gauge-preview-wine).
dist: windows
	@rm -rf dist
	@mkdir -p dist
	@cp build/windows/modules/*.gau dist/
	@cp build/windows/tools/gau_check/gau-check.exe dist/
	@cp build/windows/tools/panel/gauge-panel.exe build/windows/tools/preview/gauge-preview.exe dist/
	@# The build folder keeps the debug information; strip writes no time stamp.
	@SOURCE_DATE_EPOCH=0 i686-w64-mingw32-strip --strip-debug dist/*.exe

# The release for Windows users: release/vk-cockpit-gauges-VERSION-win32.zip,
# VERSION the one our own modules' version resources carry (a gauge's facts
# may give it a version of its own: gauge-facts project-version). The same files give
# the same zip, byte for byte. It is kept out of dist/, which make clears, and
# make clean leaves it: it stays until make release writes the next one.
RELEASE_DIR := release
release: dist linux reference
	@version="$$(build/linux/tools/facts/gauge-facts project-version)" && \
	  tools/release/make_release.py --version "$$version" --out $(RELEASE_DIR) \
	    --modules dist/*.gau --tools dist/gau-check.exe dist/gauge-panel.exe dist/gauge-preview.exe \
	    --guide tools/release/guide.txt \
	    --reference tools/release/reference.md --gauge-pages gauges/*/reference.md

# The Linux suites also read the .gau files in dist/ back.
check-linux: linux dist reference
	@tools/deps.sh browser
	@mkdir -p $(LOGS)
	ctest --preset linux -j $(JOBS) | tee $(LOGS)/check-linux.log

check-sanitize: linux-sanitize dist
	@mkdir -p $(LOGS)
	ctest --preset linux-sanitize -j $(JOBS) | tee $(LOGS)/check-sanitize.log

check-windows: dist
	@mkdir -p $(LOGS)
	tools/run-windows-tests.sh | tee $(LOGS)/check-windows.log

# gau-check under Wine: our modules pass, each broken fixture fails exactly
# its own check, and crafted malformed files fail without harming the tool.
check-gau: dist
	@mkdir -p $(LOGS)
	tests/gau_check/run_tests.py | tee $(LOGS)/check-gau.log

# Model-checked fuzzing (clang, libFuzzer and the sanitizers): a bounded run
# in make check (FUZZ_RUNS per module), a deep one in make fuzz (FUZZ_INPUTS
# per module; fuzz/run.sh long SECONDS runs for a time instead).
FUZZ_RUNS ?= 15000
FUZZ_INPUTS ?= 1000000

fuzz-build:
	@tools/deps.sh build fuzz
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz --target gauge_fuzzers -j $(JOBS)

check-fuzz: fuzz-build
	@mkdir -p $(LOGS)
	fuzz/run.sh check $(FUZZ_RUNS) | tee $(LOGS)/check-fuzz.log

fuzz: fuzz-build
	fuzz/run.sh inputs $(FUZZ_INPUTS)

# What the fuzz corpora alone reach, by clang's source-based coverage: the
# fuzzers built with it (preset coverage, build/coverage), each module's
# corpus replayed once, no fresh fuzzing; one table of the lines, regions and
# branches of each gauge's gauge.cpp and of runtime/ in the modules.
# check-coverage fails when a gauge.cpp misses a branch, or runtime/ misses
# a region or branch that fuzz/coverage_unreachable.txt does not list.
coverage-build:
	@tools/deps.sh build fuzz coverage
	@cmake --preset coverage >/dev/null
	@cmake --build --preset coverage --target gauge_fuzzers -j $(JOBS)

coverage: coverage-build
	fuzz/coverage.py report

check-coverage: coverage-build
	@mkdir -p $(LOGS)
	fuzz/coverage.py check | tee $(LOGS)/check-coverage.log

# What the modules cost (not part of make check): each value callback against
# its arithmetic inline, the service handler per update and per draw, and
# each .gau module against the bitmaps it carries; then, under Wine, every
# .gau module's draw against the same handler as a plain C switch; and one
# frame of gauge-panel's whole panel and of a generated panel of an
# aircraft's size (bench/large_panel.h), the Linux panel on the .so modules
# and the Windows one under Wine on dist/ side by side, and a slider change
# on each one's page to changed pixels in headless Chromium, on both panels,
# beside the frame budget at 18 per second; how soon each panel answers its
# page while slow and stalled clients hold every place; what the panel's
# windows and gauges cost in memory, and a panel of 2,000 within its memory
# budget.
bench: linux dist
	@cmake --build --preset linux --target gauge_bench -j $(JOBS)
	build/linux/bench/gauge_bench --benchmark_min_time=0.1 --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	bench/gau_sizes.py dist
	@cmake --build --preset windows --target gauge_service_bench -j $(JOBS)
	bench/windows/run.sh
	tests/gau_check/run_tests.py --bench
	@cmake --build --preset linux --target panel_bench write_large_panel -j $(JOBS)
	@cmake --build --preset windows --target panel_bench -j $(JOBS)
	bench/panel_frames.py --min-time 0.2 --repetitions 5
	@tools/deps.sh browser
	/usr/bin/python3 bench/panel_latency.py --tool build/linux/tools/panel/gauge-panel --modules build/linux/modules \
	    --wine tools/gauge-panel-wine --dist dist --large-panel build/linux/bench/write_large_panel
	/usr/bin/python3 bench/panel_hostile_clients.py --tool build/linux/tools/panel/gauge-panel --modules build/linux/modules \
	    --wine tools/gauge-panel-wine --dist dist
	/usr/bin/python3 bench/panel_memory.py --tool build/linux/tools/panel/gauge-panel --modules build/linux/modules --budget 1024
	/usr/bin/python3 bench/panel_reload.py --tool build/linux/tools/panel/gauge-panel \
	    --fixture-modules build/linux/tests/panel/fixtures/modules --next-modules build/linux/tests/panel/fixtures/next \
	    --wine tools/gauge-panel-wine --wine-fixture-modules build/windows/tests/panel/fixtures/modules \
	    --wine-next-modules build/windows/tests/panel/fixtures/next

# A gauge made by tools/new-gauge, and a copy of a control made by it, in a
# copy of the tree: the Linux build and the suites that list the modules take
# them, one is fuzzed and benchmarked, the coverage gate takes both, and
# nothing outside their folders
# changes (build/new-gauge/).
check-new-gauge: deps
	@tools/deps.sh build fuzz coverage browser
	@mkdir -p $(LOGS)
	tests/new_gauge/new_gauge_test.py --source . --work build/new-gauge --jobs $(JOBS) | tee $(LOGS)/check-new-gauge.log

# One closing line for all the runs.
check: clang check-format check-linux check-sanitize check-windows check-gau check-fuzz check-coverage check-new-gauge
	@tools/check-summary.sh $(foreach run,$(filter check-%,$^),$(LOGS)/$(run).log)

clean:
	rm -rf build dist
