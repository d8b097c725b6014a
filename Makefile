# The two set-up commands of the README, and their parts.
BUILD ?= build
FUZZ_SECONDS ?= 40
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The suites mostly wait on sockets, processes, servers and timers rather
# than compute (about 40 s of processor time in 210 s of suites), so ten of
# them at a time fit two cores: ctest then takes about 29 s on a quiet
# 2-core machine, against 36 s with six at a time.
TEST_JOBS ?= 10
MAKEFLAGS += --no-print-directory

.PHONY: all deps configure build package test unit-tests fuzz run clean

all: build

deps:
	@bash scripts/install-deps.sh

# Warnings are errors here as in the dev preset: CI builds this way.
configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

# The Debian packages, kestrum-tools and kestrum, into $(BUILD) (CPack).
package: build
	@cmake --build $(BUILD) --target package

unit-tests: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(TEST_JOBS)

fuzz: deps
	@bash scripts/run-fuzz.sh $(FUZZ_SECONDS)

test: unit-tests fuzz

# The window against the simulated bridge. The display is checked before
# anything is built, and only the two programs the demo runs are built.
run:
	@bash scripts/run-demo.sh --check-display
	@$(MAKE) configure
	@cmake --build $(BUILD) -j$(JOBS) --target kestrum p1bridge
	@bash scripts/run-demo.sh $(BUILD)

# Everything the build makes: this folder's build and those of the presets.
clean:
	rm -rf $(BUILD) build-dev build-release build-fuzz
