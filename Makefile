# make        builds every gauge module (Linux modules in build/linux/modules)
# make check  builds and runs every test
JOBS ?= $(shell nproc)

.PHONY: all check deps linux linux-sanitize check-linux check-sanitize clean

all: linux
	@echo "Linux modules: build/linux/modules/"

deps:
	@tools/deps.sh build

linux: deps
	@cmake --preset linux >/dev/null
	@cmake --build --preset linux -j $(JOBS)

linux-sanitize: deps
	@cmake --preset linux-sanitize >/dev/null
	@cmake --build --preset linux-sanitize -j $(JOBS)

check-linux: linux
	ctest --preset linux -j $(JOBS)

check-sanitize: linux-sanitize
	ctest --preset linux-sanitize -j $(JOBS)

check: check-linux check-sanitize

clean:
	rm -rf build dist
