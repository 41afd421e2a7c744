# make        builds every gauge module: the Windows modules in dist/, the Linux ones
#             in build/linux/modules
# make check  builds and runs every test: Linux, Linux under the sanitizers, and the
#             Windows suite under Wine against the modules in dist/
JOBS ?= $(shell nproc)

.PHONY: all check deps linux linux-sanitize windows dist check-linux check-sanitize check-windows clean

all: dist
	@echo "Linux modules:   build/linux/modules/"
	@echo "Windows modules: dist/ ($(notdir $(wildcard dist/*.gau)))"

deps:
	@tools/deps.sh build windows

linux: deps
	@cmake --preset linux >/dev/null
	@cmake --build --preset linux -j $(JOBS)

linux-sanitize: deps
	@cmake --preset linux-sanitize >/dev/null
	@cmake --build --preset linux-sanitize -j $(JOBS)

# The Windows build draws its bitmaps with the Linux build's svg2bmp.
windows: linux
	@cmake --preset windows >/dev/null
	@cmake --build --preset windows -j $(JOBS)

# What a user installs: every .gau module of the Windows build, and nothing else.
dist: windows
	@rm -rf dist
	@mkdir -p dist
	@cp build/windows/modules/*.gau dist/

# The Linux suites also read the .gau files in dist/ back.
check-linux: linux dist
	ctest --preset linux -j $(JOBS)

check-sanitize: linux-sanitize dist
	ctest --preset linux-sanitize -j $(JOBS)

check-windows: dist
	tools/run-windows-tests.sh

check: check-linux check-sanitize check-windows

clean:
	rm -rf build dist
