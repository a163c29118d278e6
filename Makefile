# Front door: every target installs what it needs first, then drives CMake presets.
JOBS ?= $(shell nproc)

.PHONY: all lib demo test asan-test tsan-test release release-test install-test package bench detection-report fuzz fuzz-smoke format format-check clean bootstrap

all: lib

bootstrap:
	@scripts/bootstrap

# The main job: build the library and its command-line tool, then scan the example requests.
demo: lib
	@echo
	@echo '$$ build/default/tessaryn scan examples/requests/*.http'
	@build/default/tessaryn scan examples/requests/*.http || true
	@echo
	@echo '$$ build/default/tessaryn scan examples/requests/browser_session.har   # every entry of a HAR file'
	@build/default/tessaryn scan examples/requests/browser_session.har || true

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

# The release library as consumers get it: installed into a temporary prefix, built against
# through pkg-config and find_package, its header compiled alone, its Debian packages checked.
install-test: release
	scripts/install-test build/release

# Debian packages of the release build in build/release/packages: libtessaryn-c (library, header,
# schema, CMake and pkg-config files, tool) and libtessaryn-c-dbg (its debug information).
package: release
	cd build/release && cpack -G DEB

# ---- Python package ----
.PHONY: python-test python-wheel
# The wheel (bundling build/release/libtessaryn_c.so) installed into a temporary venv and tested
# from outside the source tree, real servers and databases included.
python-test: release
	scripts/python-test

python-wheel: release
	cd python && /usr/bin/python3 -m build --wheel --no-isolation --outdir ../build/python-dist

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
format-check: bootstrap
	$(FORMATTED) | xargs clang-format --dry-run -Werror

clean:
	rm -rf build

# ---- Node.js package (node/) ----
# The release library, the addon, the npm dependencies (better-sqlite3 is compiled against the
# installed Node.js headers: npm_config_nodedir), the package's tests on real servers and
# databases, then the packed tarball installed into a fresh project.
.PHONY: node-test
node-test: bootstrap
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target tessaryn_c
	node/scripts/build
	@if [ ! -f node/node_modules/.ci-stamp ] || [ node/package-lock.json -nt node/node_modules/.ci-stamp ]; then \
	  cd node && npm_config_nodedir=/usr JOBS=$(JOBS) npm ci --no-audit --no-fund && touch node_modules/.ci-stamp; fi
	cd node && node --test test/*.test.js
	node/scripts/pack-smoke
