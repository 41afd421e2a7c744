# make        builds every gauge module (Linux modules in build/linux/modules)
# make check  builds and runs every test
JOBS ?= $(shell nproc)

.PHONY: all docs check deps linux linux-sanitize check-linux check-sanitize clean

all: linux docs
	@echo "Linux modules: build/linux/modules/"

deps:
	@tools/deps.sh build

linux: deps
	@cmake --preset linux >/dev/null
	@cmake --build --preset linux -j $(JOBS)

linux-sanitize: deps
	@cmake --preset linux-sanitize >/dev/null
	@cmake --build --preset linux-sanitize -j $(JOBS)

# The README's picture: every built module at the readings listed in
# tools/preview/readings.txt, drawn by gauge-preview.
docs: linux
	@mkdir -p docs
	@build/linux/tools/preview/gauge-preview --sheet tools/preview/readings.txt build/linux/modules -o docs/gauges.png

check-linux: linux
	ctest --preset linux -j $(JOBS)

check-sanitize: linux-sanitize
	ctest --preset linux-sanitize -j $(JOBS)

check: check-linux check-sanitize

clean:
	rm -rf build dist
