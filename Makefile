# Front door: every target installs what it needs first.
JOBS ?= $(shell nproc)
# Seconds each libFuzzer target runs for under `make fuzz`.
FUZZ_SECONDS ?= 60
# Or a fixed count of inputs from a fixed seed, the same on every machine.
FUZZ_RUNS ?=
FUZZ_SEED ?=
export CCACHE_BASEDIR := $(CURDIR)
# The tests run Debian's tools (python3, 7z, xorriso, ...) as scripts/deps
# installs them: a version manager's shim ahead of them in PATH (pyenv's costs a
# second of processor time per call) or a same-named tool elsewhere would slow
# the suite down or change what it checks against.
TEST_PATH := /usr/bin:/usr/sbin:/bin:/sbin:$(PATH)

.PHONY: deps test bench fuzz clean run

deps:
	bash scripts/deps

# The peers compare names outside ASCII (bsdtar, unzip, metaflac) only in a
# UTF-8 locale: a session that sets none (a user's `su -l`, a bare CI runner)
# gets C.UTF-8, which every Debian system has.
test: deps
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)
	cd build/dev && PATH=$(TEST_PATH) LANG=$${LANG:-C.UTF-8} QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 900

bench: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	bash bench/run

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	PATH=$(TEST_PATH) FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_RUNS=$(FUZZ_RUNS) FUZZ_SEED=$(FUZZ_SEED) bash tests/fuzz/run

# Starts the window program on the release build: make run ARGS=disc.iso
# (without a display it says so and points to the console front end).
run: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target quendravine
	./build/release/programs/quendravine $(ARGS)

clean:
	rm -rf build
