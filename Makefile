# Front door: every target installs what it needs first, then drives CMake presets.
JOBS ?= $(shell nproc)

.PHONY: all lib demo test asan-test tsan-test release release-test bench detection-report fuzz fuzz-smoke format format-check clean bootstrap

all: lib

bootstrap:
	@scripts/bootstrap

# The main job: build the library and its command-line tool, then scan the example requests.
demo: lib
	@echo
	@echo '$$ build/default/tessaryn scan examples/requests/*.http'
	@build/default/tessaryn scan examples/requests/*.http || true

lib: bootstrap
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

test: bootstrap
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS)

asan-test: bootstrap
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

tsan-test: bootstrap
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --test-dir build/tsan -L stress --output-on-failure

release: bootstrap
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

release-test: release
	ctest --preset release -j $(JOBS)

bench: release
	scripts/run-bench

# For each file of the shared request-value corpora, the share of values each rule flags.
detection-report: bootstrap
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target detection_report
	build/release/bench/detection_report

fuzz: bootstrap
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

fuzz-smoke: fuzz
	scripts/fuzz-smoke

FORMATTED = find src include tests bench fuzz tools -name '*.cpp' -o -name '*.hpp' -o -name '*.h'

format:
	$(FORMATTED) | xargs clang-format -i

# Fails, naming each place, where a C or C++ file differs from the repository's .clang-format.
format-check:
	$(FORMATTED) | xargs clang-format --dry-run -Werror

clean:
	rm -rf build
